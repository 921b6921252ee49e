// The loading side of the boot component: gzip inflation, the metadata
// images and the code modules.

#include <zlib.h>
#include "engine/bytes.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <string>

#include "AsyncFileInfoMain.h"
#include "LoadAB.h"
#include "LoadDll.h"
#include "engine/errors.h"
#include "engine/frame_loop.h"
#include "engine/fs.h"
#include "engine/log.h"
#include "engine/metadata.h"
#include "engine/player.h"
#include "engine/prefs.h"
#include "engine/script.h"
#include "engine/text.h"

namespace {

using Bytes = engine::Bytes;

// Deflate expands at most about 1032 to 1, so a trailer that claims more
// than that is not believed for the first allocation.
constexpr std::size_t kMaxRatio = 1032;
constexpr std::size_t kMaxFirstAllocation = std::size_t{1} << 30;
constexpr std::size_t kMinBuffer = 64;

// The inflated size the gzip trailer names (of the last member, modulo 2^32),
// bounded by what the input can hold.
std::size_t size_hint(const Bytes& bytes) {
  if (bytes.size() < 18) return kMinBuffer;
  const std::uint8_t* trailer = bytes.data() + bytes.size() - 4;
  const std::size_t claimed = std::size_t{trailer[0]} | std::size_t{trailer[1]} << 8 |
                              std::size_t{trailer[2]} << 16 | std::size_t{trailer[3]} << 24;
  return std::clamp(claimed, kMinBuffer, std::min(bytes.size() * kMaxRatio, kMaxFirstAllocation));
}

// The inflater, ended whichever way Decompress leaves.
class GzipStream {
 public:
  GzipStream() {
    // 16 + MAX_WBITS: a gzip wrapper only, no zlib or raw streams.
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) throw engine::Error("Decompress: cannot start the inflater");
  }
  ~GzipStream() { inflateEnd(&stream_); }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
  z_stream* operator->() { return &stream_; }
  z_stream* get() { return &stream_; }

 private:
  z_stream stream_{};
};

[[noreturn]] void bad_stream(const char* reason) {
  throw engine::FormatError(std::string("Decompress: the bytes are no complete gzip stream: ") + reason);
}

std::string platform_part(const std::optional<std::string>& name) { return name.value_or(""); }

}  // namespace

Bytes LoadDll::Decompress(const std::optional<Bytes>& bytes) {
  if (!bytes) throw engine::NullReferenceError("Decompress: no byte array was given");
  return Decompress(*bytes);
}

Bytes LoadDll::Decompress(const Bytes& bytes) {
  if (bytes.empty()) bad_stream("the array is empty");
  Bytes output(size_hint(bytes));
  std::size_t produced = 0;
  GzipStream stream;
  stream->next_in = const_cast<Bytef*>(bytes.data());
  std::size_t unread = bytes.size();
  while (true) {
    if (produced == output.size()) output.resize(output.size() * 2);
    const auto in_chunk = static_cast<uInt>(std::min<std::size_t>(unread, UINT_MAX));
    const auto out_chunk = static_cast<uInt>(std::min<std::size_t>(output.size() - produced, UINT_MAX));
    stream->avail_in = in_chunk;
    stream->next_out = output.data() + produced;
    stream->avail_out = out_chunk;
    const int status = inflate(stream.get(), Z_NO_FLUSH);
    unread -= in_chunk - stream->avail_in;
    produced += out_chunk - stream->avail_out;
    if (status == Z_STREAM_END) {
      if (unread == 0) break;
      // Another member follows: inflate it onto the end.
      if (inflateReset(stream.get()) != Z_OK) bad_stream("the next member cannot start");
      continue;
    }
    if (status == Z_OK) continue;
    if (status == Z_BUF_ERROR && unread == 0) bad_stream("it is cut off");
    if (status == Z_BUF_ERROR) continue;  // the output was full
    if (status == Z_MEM_ERROR) throw engine::Error("Decompress: out of memory");
    bad_stream(stream->msg ? stream->msg : "invalid data");
  }
  output.resize(produced);
  return output;
}

std::optional<std::string> LoadDll::GetPlatform() {
  if (!platform.empty()) return platform;
  std::optional<std::string> name = LoadAB::GetPlatformName();
  platform = name.value_or("");
  return name;
}

engine::Task<void> LoadDll::LoadMetadataForAOTAssemblies() {
  for (const engine::AotAssembly& assembly : engine::aot_assemblies()) {
    const std::string name(assembly.file_name);
    engine::log_info("当前加载：Code/" + platform_part(GetPlatform()) + "/" + name + ".bytes");
    std::optional<Bytes> bytes;
    for (int read = 0; read < 2; ++read) {
      bytes = co_await AsyncFileInfoMain::ReadAllBytesAsync("Code/" + platform_part(GetPlatform()) + "/" + name +
                                                            ".bytes");
      if (bytes && !bytes->empty()) break;
      co_await engine::player().loop().delay(1000);
    }
    if (!bytes) {
      // Without bytes there is nothing to hand over; the boot cannot go on.
      throw engine::IoError("the metadata image Code/" + platform_part(GetPlatform()) + "/" + name +
                            ".bytes could not be read: both reads gave nothing");
    }
    engine::log_info("当前加载完成：Code/" + platform_part(GetPlatform()) + "/" + name + ".bytes字节数组：" +
                     std::to_string(bytes->size()));
    const Bytes image = Decompress(*bytes);
    bytes.reset();
    const engine::ImageMode mode = engine::ImageMode::SuperSet;
    const engine::MetadataResult result = engine::player().script().load_metadata(image, mode);
    engine::log_info("LoadMetadataForAOTAssembly:" + name + ". mode:" + engine::image_mode_name(mode) +
                     " ret:" + engine::metadata_result_name(result));
  }
}

engine::Task<bool> LoadDll::LoadAssembly(std::string path) {
  isGoNext = false;
  auto keep_alive = shared_from_this();
  std::string failure;
  try {
    const std::string downloaded = LoadAB::PersistentDataPath() + path;
    const bool has_download = engine::fs::file_exists(downloaded);
    engine::log_info(path + ",Dll存不存在热更:" + engine::bool_text(has_download));
    if (has_download) {
      engine::log_info(path + ",Dll存在热更:加载热更");
      const Bytes image = Decompress(engine::fs::read_all_bytes(downloaded));
      engine::log_info(path + "读取成功:" + engine::bool_text(true));
      engine::player().script().load_assembly(image);
      isGoNext = true;
      co_return true;
    }
    const std::optional<Bytes> bytes = co_await AsyncFileInfoMain::ReadAllBytesAsync(path);
    engine::log_info(path + ",Dll不存在热更");
    if (!bytes) {
      isGoNext = true;
      co_return false;
    }
    engine::player().script().load_assembly(Decompress(*bytes));
    isGoNext = true;
    co_return true;
  } catch (const engine::CancelledError&) {
    throw;  // the player is shutting down: nothing to retry
  } catch (const std::exception& error) {
    failure = error.what();
  }
  engine::log_error(path + "程序集加载错误：" + failure);
  isGoNext = true;
  const std::optional<Bytes> retry = co_await AsyncFileInfoMain::ReadAllBytesAsync(path);
  if (retry) engine::player().script().load_assembly(Decompress(*retry));
  co_return false;
}

engine::Task<void> LoadDll::LoadOneDll(std::string dllName) {
  auto keep_alive = shared_from_this();
  engine::Preferences& prefs = engine::player().prefs();
  std::optional<std::string> prefixed;
  if (prefs.has_key(dllName)) prefixed = prefs.get_string(dllName, "") + dllName;
  if (prefixed && webglUpdate) {
    engine::log_info("热更\uFEFF加载：" + *prefixed);
    if (!co_await LoadAssembly(*prefixed)) {
      engine::log_info("\uFEFF加载路径错误：" + *prefixed);
      engine::log_info("\uFEFF重新加载Code/" + platform_part(GetPlatform()) + "/" + dllName);
      engine::start(LoadAssembly("Code/" + platform_part(GetPlatform()) + "/" + dllName));
    }
  } else {
    engine::log_info("\uFEFF加载Code/" + platform_part(GetPlatform()) + "/" + dllName);
    engine::start(LoadAssembly("Code/" + platform_part(GetPlatform()) + "/" + dllName));
  }
  co_await engine::player().loop().wait_until([this] { return IsGoNext(); });
}
