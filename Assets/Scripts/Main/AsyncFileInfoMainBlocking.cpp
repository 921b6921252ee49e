#include "AsyncFileInfoMain.h"

#include "engine/app.h"
#include "engine/fs.h"
#include "engine/player.h"
#include "engine/request.h"

namespace {

engine::Task<std::optional<std::string>> read_all_text_worker(std::string path) {
  engine::log_info("Main读取1--ReadAllText.task");
  std::optional<std::string> text = co_await AsyncFileInfoMain::ReadAllTextAsync(path);
  engine::log_info("Main读取1--ReadAllText.task");
  co_return text;
}

// Nobody waits for the re-probe or looks at its outcome; a failure only cuts
// its lines short.
engine::Task<void> file_exists_reprobe(std::string fileRelativePath, std::shared_ptr<FileOperateMain> record) {
  try {
    engine::log_info("Main读取1--FileExists.task");
    co_await AsyncFileInfoMain::Delay(2000);
    (void)co_await AsyncFileInfoMain::FileExistsAsync(fileRelativePath);
    engine::log_info(std::string("Main读取3--FileExists.task:") + engine::bool_text(record->isOver));
  } catch (...) {
  }
}

// The copy is synchronous, so its request is answered on this thread,
// without the frame loop. The request is released before a failure leaves.
engine::fs::Bytes read_through_request(const std::string& sourcePath) {
  engine::Request request = engine::Request::get(sourcePath);
  {
    engine::ImmediateRequests answer_here;
    request.send();
  }
  const bool fetched = request.result() == engine::RequestResult::Success;
  engine::fs::Bytes bytes = fetched ? request.take_bytes() : engine::fs::Bytes();
  const std::string error = request.error().value_or(std::string());
  request.dispose();
  if (!fetched) throw engine::RequestError("cannot read '" + sourcePath + "' through the request: " + error);
  return bytes;
}

}  // namespace

bool AsyncFileInfoMain::OnMainThread() { return engine::player().loop().on_main_thread(); }

bool AsyncFileInfoMain::OnWorkerThread() { return engine::player().workers().on_worker_thread(); }

void AsyncFileInfoMain::RunOnWorker(std::function<void()> work) { engine::player().workers().run(std::move(work)); }

std::optional<AsyncFileInfoMain::Bytes> AsyncFileInfoMain::ReadAllBytes(const std::string&) {
  engine::log_info("Main读取0--ReadAllBytes.task");
  return std::nullopt;
}

std::optional<std::string> AsyncFileInfoMain::ReadAllText(const std::string& path) {
  engine::log_info("Main读取0--ReadAllText.task");
  return RunAndWait<std::optional<std::string>>([path] { return read_all_text_worker(path); },
                                                [] { engine::log_info("Main读取2--ReadAllText.task"); });
}

bool AsyncFileInfoMain::FileExists(const std::string& fileRelativePath) {
  engine::log_info("Main读取0--FileExists.task");
  const bool answer = Block(StartHere<bool>([&fileRelativePath] { return FileExistsAsync(fileRelativePath); }));
  auto record = std::make_shared<FileOperateMain>();
  RunOnWorker([fileRelativePath, record] { engine::start(file_exists_reprobe(fileRelativePath, record)); });
  engine::log_info("Main读取4--FileExists.task");
  return answer;
}

void AsyncFileInfoMain::CopyFile(const engine::fs::FilePath& sourcePath, const engine::fs::FilePath& destinationPath,
                                 bool del) {
  engine::fs::Bytes bytes;
  if (engine::player().app().platform() == engine::PlatformKind::Android) {
    engine::log_info("安卓读取1：" + sourcePath.text());
    bytes = read_through_request(sourcePath.text());
    engine::log_info(std::string("安卓读取2：") + kByteArrayTypeText);
  } else {
    bytes = engine::fs::read_all_bytes(sourcePath, engine::player().settings().max_file_bytes);
    engine::log_info(std::string("安卓读取3：") + kByteArrayTypeText);
  }
  if (del && engine::fs::file_exists(destinationPath)) engine::fs::delete_file(destinationPath);
  const engine::fs::FilePath folder = destinationPath.parent();
  if (!folder.text().empty() && !engine::fs::directory_exists(folder)) engine::fs::create_directory(folder);
  engine::log_info("安卓读取4：" + destinationPath.text());
  engine::fs::write_all_bytes(destinationPath, bytes);
  engine::log_info("文件拷贝成功：" + sourcePath.text() + "-到-" + destinationPath.text());
}
