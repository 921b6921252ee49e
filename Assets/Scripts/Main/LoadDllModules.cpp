// The loading side of the boot component: gzip inflation, the metadata
// images and the code modules.

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <span>
#include <string>

#include "AsyncFileInfoMain.h"
#include "LoadAB.h"
#include "LoadDll.h"
#include "engine/bytes.h"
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
constexpr std::size_t kMinBuffer = 64;

// The inflated size the gzip trailer names (of the last member, modulo 2^32),
// bounded by what the input can hold and by room.
std::size_t size_hint(std::span<const std::uint8_t> bytes, std::size_t room) {
  if (bytes.size() < 18) return std::min(kMinBuffer, room);
  const std::uint8_t* trailer = bytes.data() + bytes.size() - 4;
  const std::size_t claimed = std::size_t{trailer[0]} | std::size_t{trailer[1]} << 8 |
                              std::size_t{trailer[2]} << 16 | std::size_t{trailer[3]} << 24;
  const std::size_t bound = std::min(bytes.size() * kMaxRatio, room);
  return std::clamp(claimed, std::min(kMinBuffer, bound), bound);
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

[[noreturn]] void over_limit(std::uint64_t limit) {
  throw engine::FormatError("Decompress: the gzip stream inflates to more than " + std::to_string(limit) +
                            " bytes, the limit of inflated bytes");
}

// The current player's limit; the default one where no player runs.
std::uint64_t inflation_limit() {
  const engine::Player* current = engine::current_player();
  return current ? current->settings().max_inflated_bytes : engine::PlayerSettings{}.max_inflated_bytes;
}

// Raises the failure being handled again as the same kind of error, with
// what was being loaded in front of its message, so that a failure nobody
// catches still says which file it came from.
template <class Kind, class... Others>
[[noreturn]] void raise_as_kind_of(const std::exception& failure, const std::string& message) {
  if (dynamic_cast<const Kind*>(&failure)) throw Kind(message);
  if constexpr (sizeof...(Others) > 0) raise_as_kind_of<Others...>(failure, message);
  throw engine::Error(message);
}

template <class Load>
void naming_failures(const std::string& what, Load load) {
  try {
    load();
  } catch (const engine::CancelledError&) {
    throw;
  } catch (const std::exception& failure) {
    raise_as_kind_of<engine::FormatError, engine::ScriptError, engine::IoError, engine::NullReferenceError,
                     engine::ArgumentOutOfRangeError, engine::NotSupportedError, engine::RequestError>(
        failure, what + ": " + failure.what());
  }
}

std::string platform_part(const std::optional<std::string>& name) { return name.value_or(""); }

}  // namespace

Bytes LoadDll::Decompress(const std::optional<Bytes>& bytes) {
  if (!bytes) throw engine::NullReferenceError("Decompress: no byte array was given");
  return Decompress(*bytes);
}

Bytes LoadDll::Decompress(const Bytes& bytes) { return Decompress(bytes, inflation_limit()); }

Bytes LoadDll::Decompress(std::span<const std::uint8_t> bytes, std::uint64_t max_inflated_bytes) {
  if (bytes.empty()) bad_stream("the array is empty");
  // One byte past the limit tells a stream of exactly the limit from a longer one.
  const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(max_inflated_bytes, SIZE_MAX - 1)) + 1;
  Bytes output(size_hint(bytes, room));
  std::size_t produced = 0;
  GzipStream stream;
  stream->next_in = const_cast<Bytef*>(bytes.data());
  std::size_t unread = bytes.size();
  while (true) {
    if (produced == output.size()) output.resize(std::min(output.size() * 2, room));
    const auto in_chunk = static_cast<uInt>(std::min<std::size_t>(unread, UINT_MAX));
    const auto out_chunk = static_cast<uInt>(std::min<std::size_t>(output.size() - produced, UINT_MAX));
    stream->avail_in = in_chunk;
    stream->next_out = output.data() + produced;
    stream->avail_out = out_chunk;
    const int status = inflate(stream.get(), Z_NO_FLUSH);
    unread -= in_chunk - stream->avail_in;
    produced += out_chunk - stream->avail_out;
    if (produced > max_inflated_bytes) over_limit(max_inflated_bytes);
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
    const auto image_path = [&name] { return "Code/" + platform_part(GetPlatform()) + "/" + name + ".bytes"; };
    engine::log_info("当前加载：" + image_path());
    std::optional<Bytes> bytes;
    for (int read = 0; read < 2; ++read) {
      bytes = co_await AsyncFileInfoMain::ReadAllBytesAsync(image_path());
      if (bytes && !bytes->empty()) break;
      co_await engine::player().loop().delay(1000);
    }
    if (!bytes) {
      // Without bytes there is nothing to hand over; the boot cannot go on.
      throw engine::IoError("the metadata image " + image_path() + " could not be read: both reads gave nothing");
    }
    engine::log_info("当前加载完成：" + image_path() + "字节数组：" + std::to_string(bytes->size()));
    const engine::ImageMode mode = engine::ImageMode::SuperSet;
    engine::MetadataResult result{};
    naming_failures(image_path(), [&] {
      const Bytes image = Decompress(*bytes);
      bytes.reset();
      result = engine::player().script().load_metadata(image, mode);
    });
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
      const Bytes image =
          Decompress(engine::fs::read_all_bytes(downloaded, engine::player().settings().max_file_bytes));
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
  // Nothing catches a failure of the retry: it names the file it came from.
  if (retry) naming_failures(path, [&] { engine::player().script().load_assembly(Decompress(*retry)); });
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
