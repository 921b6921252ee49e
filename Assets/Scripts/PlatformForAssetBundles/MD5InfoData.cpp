#include "MD5InfoData.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "AllJsonData.h"
#include "MD5Json.h"
#include "engine/fs.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/text.h"
#include "engine/workers.h"

namespace {

// A large manifest takes as long to free as to read: the last owner lets go
// of it on a worker thread, away from the caller's frame.
void ReleaseAway(std::shared_ptr<MD5InfoData> manifest) {
  if (!manifest) return;
  engine::player().workers().run([manifest = std::move(manifest)]() mutable { manifest.reset(); });
}

}  // namespace

bool MD5InfoData::operator==(const MD5InfoData& other) const {
  return std::equal(md5Info.begin(), md5Info.end(), other.md5Info.begin(), other.md5Info.end(),
                    [](const auto& a, const auto& b) { return *a == *b; });
}

std::shared_ptr<FileMd5Path> MD5InfoData::CreateMd5Info(OptionalText n, OptionalText p, OptionalText m,
                                                        OptionalText s, OptionalText r, OptionalText c) {
  return std::make_shared<FileMd5Path>(std::move(n), std::move(p), std::move(m), std::move(s), std::move(r),
                                       std::move(c));
}

void MD5InfoData::Add(std::shared_ptr<FileMd5Path> _md5Info) {
  if (!md5Info.ReplaceFirst(_md5Info)) md5Info.push_back(std::move(_md5Info));
}

void MD5InfoData::AddData(std::shared_ptr<FileMd5Path> _md5Info) { md5Info.Renew(std::move(_md5Info)); }

void MD5InfoData::AddDataIfEmpty(std::shared_ptr<FileMd5Path> _md5Info) {
  if (_md5Info && md5Info.FindFirst(_md5Info->name)) return;
  md5Info.push_back(std::move(_md5Info));
}

bool MD5InfoData::Compare(const OptionalText& name, const OptionalText& md5) {
  using namespace std::string_view_literals;
  static const OptionalText kAbsent;
  const std::shared_ptr<FileMd5Path>* first = md5Info.FindFirst(name);
  const OptionalText& listed = first ? (*first)->md5 : kAbsent;
  const bool same = md5.has_value() && listed == md5;
  // An updater writes this line for each of its files: it is made in a
  // buffer that stays. The log copies it before it calls the handlers of
  // its event, one of which may come back here.
  thread_local std::string line;
  auto text = [](const OptionalText& value) { return value ? std::string_view(*value) : std::string_view(); };
  line.clear();
  for (std::string_view part :
       {text(name), "我的md5:"sv, text(listed), ",对比："sv, text(md5), ",相当="sv, std::string_view(engine::bool_text(same))}) {
    line.append(part);
  }
  engine::log_info(line);
  return same;
}

std::shared_ptr<FileMd5Path> MD5InfoData::Contains(const OptionalText& _md5InfoName) {
  const std::shared_ptr<FileMd5Path>* first = md5Info.FindFirst(_md5InfoName);
  return first ? *first : std::make_shared<FileMd5Path>();
}

bool MD5InfoData::HasName(const OptionalText& _md5InfoName) const { return md5Info.FindFirst(_md5InfoName) != nullptr; }

void MD5InfoData::SaveData(const engine::fs::FilePath& path, const MD5InfoData& mD5InfoData, bool pretty) {
  const MD5Json::JsonText json = MD5Json::WriteManifest(mD5InfoData, pretty);
  engine::log_info(path.text() + "文件数目：" + std::to_string(mD5InfoData.md5Info.size()) + ",保存Json:");
  engine::fs::write_all_text(path, json.view());
}

std::shared_ptr<MD5InfoData> MD5InfoData::GetMD5Data(const engine::fs::FilePath& path) {
  engine::fs::FileReader file(path, engine::player().settings().max_file_bytes);
  std::shared_ptr<MD5InfoData> read =
      MD5Json::ReadManifest([&file](std::uint8_t* into, std::size_t size) { return file.read(into, size); });
  ReleaseAway(std::exchange(AllJsonData::mD5InfoData, read));
  return read;
}
