#include "AsyncFileInfoMain.h"

#include "LoadAB.h"
#include "engine/frame_loop.h"
#include "engine/player.h"
#include "engine/request.h"

namespace {

// The informational lines of a read: sent, finished, succeeded.
struct ReadTexts {
  const char* sent;
  const char* finished;
  const char* succeeded;
};

constexpr ReadTexts kBytesTexts{"异步读取：", "异步读取完毕：", "异步读取成功："};
constexpr ReadTexts kTextTexts{"Main的读取文本文件1", "Main的读取文本文件2", "Main的读取文本文件3"};

engine::FrameLoop& loop() { return engine::player().loop(); }

float deadline_from_now() { return loop().realtime_since_startup() + 5.0f; }

// A clock equal to the deadline is still in time.
bool past(float timeOver) { return loop().realtime_since_startup() > timeOver; }

std::string folder_path(const std::string& path) { return LoadAB::StreamingAssetsPath() + path; }

template <class T>
engine::Task<std::optional<T>> read_packaged(std::string path, ReadTexts texts, T (*take)(engine::Request&)) {
  engine::log_info(texts.sent + folder_path(path));
  engine::Request request = engine::Request::get(folder_path(path));
  std::string failure;
  try {
    const float timeOver = deadline_from_now();
    // The send's wait ends only once the request has finished, so its
    // completion flag is set from here on.
    co_await request.send();
    engine::log_info(texts.finished + folder_path(path));
    if (request.result() != engine::RequestResult::ConnectionError && !request.is_http_error() &&
        !request.is_network_error() && !past(timeOver)) {
      T value = take(request);
      engine::log_info(texts.succeeded + folder_path(path));
      co_return value;
    }
    engine::log_error(folder_path(path) + "/ERROR/" + request.error().value_or(std::string()));
    co_return std::nullopt;
  } catch (const engine::CancelledError&) {
    throw;  // the player is shutting down: unwind
  } catch (const std::exception& exception) {
    failure = exception.what();
  }
  engine::log_error(path + "=Read/ERROR/" + failure);
  co_return std::nullopt;
}

AsyncFileInfoMain::Bytes take_bytes(engine::Request& request) { return request.take_bytes(); }
std::string take_text(engine::Request& request) { return request.text(); }

}  // namespace

engine::Task<std::optional<AsyncFileInfoMain::Bytes>> AsyncFileInfoMain::ReadAllBytesAsync(std::string path) {
  return read_packaged<Bytes>(std::move(path), kBytesTexts, take_bytes);
}

engine::Task<std::optional<std::string>> AsyncFileInfoMain::ReadAllTextAsync(std::string path) {
  return read_packaged<std::string>(std::move(path), kTextTexts, take_text);
}

engine::Task<bool> AsyncFileInfoMain::FileExistsAsync(std::string path) {
  engine::log_info("Main的检测文件存不存在1" + folder_path(path));
  engine::Request request = engine::Request::get(folder_path(path));
  std::optional<std::string> failure;
  try {
    engine::log_info("Main的检测文件存不存在2" + folder_path(path));
    request.send();
    // Unlike the reads' wait this one does not fail: the error text decides.
    co_await loop().when([&request] { return request.is_done(); }, true);
    engine::log_info("Main的检测文件存不存在3" + folder_path(path));
    engine::log_info("Main的检测文件存不存在4" + folder_path(path));
    const std::string error = request.error().value_or(std::string());
    if (!error.empty()) {
      engine::log_error("Main的检测文件存不存在5" + folder_path(path) + "£º" + error);
      co_return false;
    }
  } catch (const engine::CancelledError&) {
    throw;
  } catch (const std::exception& exception) {
    failure = exception.what();
  }
  if (failure) {
    engine::log_info("Main的检测文件存不存在6" + folder_path(path) + ",ex=" + *failure);
    co_return false;
  }
  request.dispose();
  co_return true;
}

engine::Routine AsyncFileInfoMain::FileExistsIE(std::shared_ptr<FileOperateMain> fileOperate) {
  if (!fileOperate) throw engine::NullReferenceError("FileExistsIE needs a FileOperateMain");
  engine::log_info("异步读取：" + folder_path(fileOperate->path));
  engine::FileLoader loader(folder_path(fileOperate->path));
  const float timeOver = deadline_from_now();
  engine::log_info("异步读取：" + folder_path(fileOperate->path));
  if (!loader.is_done()) {
    do {
      co_yield nullptr;
    } while (!past(timeOver) && !loader.is_done());
  }
  const std::string error = loader.error().value_or(std::string());
  if (error.empty() && !past(timeOver)) {
    engine::log_info("文件存不存在1：" + folder_path(fileOperate->path));
    co_yield std::make_shared<engine::WaitForSeconds>(1.0f);
    fileOperate->isOver = true;
    fileOperate->returnValue = true;
    loader.dispose();
    co_return;
  }
  co_yield std::make_shared<engine::WaitForSeconds>(1.0f);
  fileOperate->isOver = true;
  fileOperate->returnValue = false;
  engine::log_info("访问超时1：" + folder_path(fileOperate->path) + "£º" + error + "¼ÓÔØÊ±¼ä³¬Ê±Ã»ÓÐ£º" +
                   engine::bool_text(past(timeOver)));
}

engine::Task<void> AsyncFileInfoMain::WaitUntil(std::function<bool()> predicate) {
  return loop().wait_until(std::move(predicate));
}

engine::Task<void> AsyncFileInfoMain::Delay(int sec) { return loop().delay(sec); }
