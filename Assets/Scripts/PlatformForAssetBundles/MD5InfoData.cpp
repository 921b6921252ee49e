#include "MD5InfoData.h"

#include <algorithm>

#include "AllJsonData.h"
#include "MD5Json.h"
#include "engine/errors.h"
#include "engine/fs.h"
#include "engine/log.h"
#include "engine/text.h"

namespace {

void RequireRecord(const std::shared_ptr<FileMd5Path>& record) {
  if (!record) throw engine::NullReferenceError("the record handed to the MD5 manifest is null");
}

// Names are equal when both are absent or both hold the same text. Null
// entries, which only the loaded code can put in the list, match nothing.
template <class List>
auto FindFirst(List& list, const std::optional<std::string>& name) {
  return std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry && entry->name == name; });
}

}  // namespace

bool MD5InfoData::operator==(const MD5InfoData& other) const {
  return std::equal(md5Info.begin(), md5Info.end(), other.md5Info.begin(), other.md5Info.end(),
                    [](const auto& a, const auto& b) { return a && b ? *a == *b : a == b; });
}

std::shared_ptr<FileMd5Path> MD5InfoData::CreateMd5Info(OptionalText n, OptionalText p, OptionalText m,
                                                        OptionalText s, OptionalText r, OptionalText c) {
  return std::make_shared<FileMd5Path>(std::move(n), std::move(p), std::move(m), std::move(s), std::move(r),
                                       std::move(c));
}

void MD5InfoData::Add(std::shared_ptr<FileMd5Path> _md5Info) {
  RequireRecord(_md5Info);
  auto first = FindFirst(md5Info, _md5Info->name);
  if (first != md5Info.end()) {
    *first = std::move(_md5Info);
  } else {
    md5Info.push_back(std::move(_md5Info));
  }
}

void MD5InfoData::AddData(std::shared_ptr<FileMd5Path> _md5Info) {
  RequireRecord(_md5Info);
  auto first = FindFirst(md5Info, _md5Info->name);
  if (first != md5Info.end()) md5Info.erase(first);
  md5Info.push_back(std::move(_md5Info));
}

void MD5InfoData::AddDataIfEmpty(std::shared_ptr<FileMd5Path> _md5Info) {
  RequireRecord(_md5Info);
  if (FindFirst(md5Info, _md5Info->name) == md5Info.end()) md5Info.push_back(std::move(_md5Info));
}

bool MD5InfoData::Compare(const OptionalText& name, const OptionalText& md5) {
  const std::shared_ptr<FileMd5Path> entry = Contains(name);
  const bool same = md5.has_value() && entry->md5 == md5;
  engine::log_info(name.value_or("") + "我的md5:" + entry->md5.value_or("") + ",对比：" + md5.value_or("") +
                   ",相当=" + engine::bool_text(same));
  return same;
}

std::shared_ptr<FileMd5Path> MD5InfoData::Contains(const OptionalText& _md5InfoName) {
  auto first = FindFirst(md5Info, _md5InfoName);
  return first != md5Info.end() ? *first : std::make_shared<FileMd5Path>();
}

bool MD5InfoData::HasName(const OptionalText& _md5InfoName) const {
  return FindFirst(md5Info, _md5InfoName) != md5Info.end();
}

void MD5InfoData::SaveData(const std::string& path, const MD5InfoData& mD5InfoData, bool pretty) {
  const std::string json = MD5Json::WriteManifest(mD5InfoData, pretty);
  engine::log_info(path + "文件数目：" + std::to_string(mD5InfoData.md5Info.size()) + ",保存Json:");
  engine::fs::write_all_text(path, json);
}

std::shared_ptr<MD5InfoData> MD5InfoData::GetMD5Data(const std::string& path) {
  std::shared_ptr<MD5InfoData> read = MD5Json::ReadManifest(MD5Json::DecodeText(engine::fs::read_all_bytes(path)));
  AllJsonData::mD5InfoData = read;
  return read;
}
