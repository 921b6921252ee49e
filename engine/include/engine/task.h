#pragma once
// Task<T>: an eagerly started coroutine. The body runs within the call up to
// its first pending wait; the task then holds a value or an exception and
// resumes its one awaiter when it ends (symmetric transfer). A task whose
// owner lets go of it before it ends keeps running on its own and frees its
// frame at the end. A failure that nobody observed (by awaiting, result(),
// failed() or failure()) is logged as unhandled when the task is let go.
//
// The awaiter hand-off is atomic, so a body may be started on a worker
// thread and finish on the main thread.

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/errors.h"

namespace engine {

namespace detail {

// "Unhandled exception: " + the failure's message; none for a CancelledError,
// which only means that the player shut down.
std::optional<std::string> unhandled_text(std::exception_ptr failure);

// Writes a failure that ended a body nobody awaited to the current log, on
// the main thread (posted there when it ends elsewhere), with the body's name
// as the line's stack trace when it has one.
void report_unhandled(std::exception_ptr failure, std::string_view body = {}) noexcept;

// State word of a task's promise: running, done, detached, or the address of
// the one awaiting coroutine.
inline constexpr std::uintptr_t kRunning = 0;
inline constexpr std::uintptr_t kDone = 1;
inline constexpr std::uintptr_t kDetached = 2;

class PromiseBase {
 public:
  std::suspend_never initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
      PromiseBase& promise = self.promise();
      std::uintptr_t previous = promise.state_.exchange(kDone, std::memory_order_acq_rel);
      if (previous == kRunning) return std::noop_coroutine();
      if (previous == kDetached) {
        if (promise.failure_) report_unhandled(promise.failure_);
        self.destroy();
        return std::noop_coroutine();
      }
      return std::coroutine_handle<>::from_address(reinterpret_cast<void*>(previous));
    }
    void await_resume() noexcept {}
  };

  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { failure_ = std::current_exception(); }

  bool done() const noexcept { return state_.load(std::memory_order_acquire) == kDone; }

  // False when the task has already ended: the awaiter goes on at once.
  bool set_continuation(std::coroutine_handle<> awaiting) noexcept {
    std::uintptr_t expected = kRunning;
    return state_.compare_exchange_strong(expected, reinterpret_cast<std::uintptr_t>(awaiting.address()),
                                          std::memory_order_acq_rel);
  }

  // True when the body has ended, so that the owner destroys the frame.
  bool release() noexcept { return state_.exchange(kDetached, std::memory_order_acq_rel) == kDone; }

  void observe() const {
    observed_ = true;
    if (failure_) std::rethrow_exception(failure_);
  }
  // Looking at the failure counts as handling it.
  std::exception_ptr failure() const noexcept {
    observed_ = true;
    return failure_;
  }
  bool unobserved_failure() const noexcept { return failure_ && !observed_; }

 private:
  std::atomic<std::uintptr_t> state_{kRunning};
  std::exception_ptr failure_;
  mutable bool observed_ = false;
};

template <class Promise>
class TaskHandle {
 public:
  using Handle = std::coroutine_handle<Promise>;

  TaskHandle() = default;
  explicit TaskHandle(Handle handle) : handle_(handle) {}
  TaskHandle(TaskHandle&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  TaskHandle& operator=(TaskHandle&& other) noexcept {
    if (this != &other) {
      let_go();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  TaskHandle(const TaskHandle&) = delete;
  TaskHandle& operator=(const TaskHandle&) = delete;
  ~TaskHandle() { let_go(); }

  bool valid() const noexcept { return static_cast<bool>(handle_); }
  bool done() const noexcept { return handle_ && handle_.promise().done(); }
  bool failed() const noexcept { return failure() != nullptr; }
  // The failure that ended the task (null while it runs or when it succeeded).
  std::exception_ptr failure() const noexcept { return done() ? handle_.promise().failure() : nullptr; }

  bool await_ready() const noexcept { return handle_.promise().done(); }
  bool await_suspend(std::coroutine_handle<> awaiting) noexcept {
    return handle_.promise().set_continuation(awaiting);
  }

  // Lets the body run on without an owner.
  void detach() noexcept { let_go(); }

 protected:
  Handle handle_;

 private:
  void let_go() noexcept {
    if (!handle_) return;
    if (handle_.promise().release()) {
      if (handle_.promise().unobserved_failure()) report_unhandled(handle_.promise().failure());
      handle_.destroy();
    }
    handle_ = {};
  }
};

}  // namespace detail

template <class T>
struct TaskPromise;

template <class T = void>
class [[nodiscard]] Task : public detail::TaskHandle<TaskPromise<T>> {
 public:
  using detail::TaskHandle<TaskPromise<T>>::TaskHandle;
  using promise_type = TaskPromise<T>;

  T await_resume() {
    this->handle_.promise().observe();
    return std::move(*this->handle_.promise().value);
  }

  // The value of an ended task, or its failure raised; for callers outside coroutines.
  T result() {
    if (!this->done()) throw Error("the task has not ended");
    return await_resume();
  }
};

template <>
class [[nodiscard]] Task<void> : public detail::TaskHandle<TaskPromise<void>> {
 public:
  using detail::TaskHandle<TaskPromise<void>>::TaskHandle;
  using promise_type = TaskPromise<void>;

  void await_resume();
  void result();
};

template <class T>
struct TaskPromise : detail::PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() { return Task<T>(std::coroutine_handle<TaskPromise>::from_promise(*this)); }
  template <class U>
  void return_value(U&& result) {
    value.emplace(std::forward<U>(result));
  }
};

template <>
struct TaskPromise<void> : detail::PromiseBase {
  Task<void> get_return_object() { return Task<void>(std::coroutine_handle<TaskPromise>::from_promise(*this)); }
  void return_void() noexcept {}
};

inline void Task<void>::await_resume() { this->handle_.promise().observe(); }

inline void Task<void>::result() {
  if (!this->done()) throw Error("the task has not ended");
  await_resume();
}

// Starts a body without awaiting it: it runs on by itself, and a failure
// that ends it is written to the log as an unhandled exception.
template <class T>
void start(Task<T>&& task) {
  task.detach();
}

namespace detail {

template <class T>
Task<void> named_body(Task<T> task, std::string body) {
  std::exception_ptr failure;
  try {
    co_await task;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) report_unhandled(failure, body);
}

}  // namespace detail

// The same for a body known by a name: the line of a failure that ends it
// carries the name as its stack trace, so that a watcher of the log can tell
// which body ended without reading the message.
template <class T>
void start(Task<T>&& task, std::string body) {
  detail::named_body(std::move(task), std::move(body)).detach();
}

}  // namespace engine
