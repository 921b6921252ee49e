#pragma once
// Packaged-file access: asynchronous reads and existence probes (through the
// packaged-file request, 5-second real-time deadline), frame-loop waits, and
// blocking wrappers of the reads plus a whole-file copy.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "FileOperateMain.h"
#include "engine/bytes.h"
#include "engine/errors.h"
#include "engine/log.h"
#include "engine/path_guard.h"
#include "engine/request.h"
#include "engine/routine.h"
#include "engine/task.h"
#include "engine/text.h"
#include "engine/workers.h"

class AsyncFileInfoMain {
 public:
  using Bytes = engine::Bytes;

  AsyncFileInfoMain() = default;

  // path is relative to LoadAB::StreamingAssetsPath(). Each task writes its
  // first line and sends its request within the call.
  static engine::Task<std::optional<Bytes>> ReadAllBytesAsync(std::string path);
  static engine::Task<std::optional<std::string>> ReadAllTextAsync(std::string path);
  static engine::Task<bool> FileExistsAsync(std::string path);
  // Only builds the routine; hand it to the frame loop's routine runner.
  static engine::Routine FileExistsIE(std::shared_ptr<FileOperateMain> fileOperate);
  static engine::Task<void> WaitUntil(std::function<bool()> predicate);
  // sec counts milliseconds of game time.
  static engine::Task<void> Delay(int sec);

  // Blocking forms. Off the main thread they wait for the frame loop to
  // finish the read; on the main thread they are answered without it.
  static std::optional<Bytes> ReadAllBytes(const std::string& path);
  static std::optional<std::string> ReadAllText(const std::string& path);
  static bool FileExists(const std::string& fileRelativePath);
  // Complete paths, used unchanged (confined ones stay inside their folders).
  static void CopyFile(const engine::fs::FilePath& sourcePath, const engine::fs::FilePath& destinationPath,
                       bool del = false);

  // The fixed text that names the byte-array type in log lines.
  static constexpr const char* kByteArrayTypeText = "Byte[]";

 private:
  friend class AsyncFileInfoMainTestAccess;

  template <class T>
  static T AwaitByTaskCompleteSource(std::function<engine::Task<T>(std::string)> func, std::string path) {
    return RunAndWait<T>([func = std::move(func), path = std::move(path)] { return AwaitBody<T>(func, path); }, [] {});
  }

  template <class T>
  static engine::Task<T> AwaitBody(std::function<engine::Task<T>(std::string)> func, std::string path) {
    engine::log_info("Main读取0--AwaitByTaskCompleteSource");
    T result = co_await func(path);
    engine::log_info("Main读取1--AwaitByTaskCompleteSource" + TextForm(result));
    co_return result;
  }

  // Runs meanwhile, then starts a body and blocks until its value is there
  // (or raises its failure). Off the main thread the body runs on a worker
  // task, or on the caller when that is a worker itself (the pool may have
  // no thread to spare). On the main thread it is answered without the
  // frame loop.
  template <class T>
  static T RunAndWait(std::function<engine::Task<T>()> start, const std::function<void()>& meanwhile) {
    meanwhile();
    if (OnMainThread() || OnWorkerThread()) return Block(StartHere(start));
    auto source = std::make_shared<engine::CompletionSource<T>>();
    RunOnWorker([source, start] { engine::start(Fill(source, start())); });
    return source->wait();
  }

  // Starts a body on the calling thread; on the main thread its requests are
  // answered within their send.
  template <class T>
  static engine::Task<T> StartHere(const std::function<engine::Task<T>()>& start) {
    std::optional<engine::ImmediateRequests> answer_here;
    if (OnMainThread()) answer_here.emplace();
    return start();
  }

  // The value of a task, waiting for it off the main thread. The main
  // thread cannot wait: its frame loop is what would end the task.
  template <class T>
  static T Block(engine::Task<T> task) {
    if (task.done()) return task.result();
    if (OnMainThread()) {
      // The body runs on by itself; nobody can wait for it here.
      throw engine::NotSupportedError(
          "a blocking file wrapper cannot wait on the main thread for work that needs the frame loop");
    }
    auto source = std::make_shared<engine::CompletionSource<T>>();
    engine::start(Fill(source, std::move(task)));
    return source->wait();
  }

  template <class T>
  static engine::Task<void> Fill(std::shared_ptr<engine::CompletionSource<T>> source, engine::Task<T> task) {
    std::exception_ptr failure;
    try {
      source->set_value(co_await task);
    } catch (...) {
      failure = std::current_exception();
    }
    // The ended task lets go of its failure first, so that the thread that
    // waits holds it last: the failure is never freed here while it is read
    // there.
    task.detach();
    if (failure) source->set_exception(std::move(failure));
  }

  static bool OnMainThread();
  static bool OnWorkerThread();
  static void RunOnWorker(std::function<void()> work);

  static std::string TextForm(const std::string& value) { return value; }
  static std::string TextForm(bool value) { return engine::bool_text(value); }
  static std::string TextForm(const Bytes&) { return kByteArrayTypeText; }
  template <class U>
    requires std::is_arithmetic_v<U>
  static std::string TextForm(U value) {
    return std::to_string(value);
  }
  template <class U>
  static std::string TextForm(const std::optional<U>& value) {
    return value ? TextForm(*value) : std::string();
  }
};
