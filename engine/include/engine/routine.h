#pragma once
// Per-frame routines: lazy coroutines that the frame loop's routine runner
// steps. A routine yields what it waits for: nothing (the next frame), a wait
// of game seconds, or the end of the current frame. The value yielded last
// is the routine's current value.

#include <coroutine>
#include <exception>
#include <memory>
#include <utility>

#include "engine/errors.h"

namespace engine {

class YieldInstruction {
 public:
  virtual ~YieldInstruction() = default;
};

class WaitForSeconds final : public YieldInstruction {
 public:
  explicit WaitForSeconds(float seconds) : seconds_(seconds) {}
  float seconds() const { return seconds_; }

 private:
  float seconds_;
};

class WaitForEndOfFrame final : public YieldInstruction {};

// A null instruction waits for the next frame.
using Yielded = std::shared_ptr<YieldInstruction>;

class Routine {
 public:
  struct promise_type {
    Yielded current;
    std::exception_ptr failure;

    Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    std::suspend_always yield_value(Yielded instruction) noexcept {
      current = std::move(instruction);
      return {};
    }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { failure = std::current_exception(); }
    // The runner alone resumes a routine: it yields, it never awaits.
    template <class Awaitable>
    void await_transform(Awaitable&&) = delete;
  };

  Routine() = default;
  Routine(Routine&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Routine& operator=(Routine&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine() {
    if (handle_) handle_.destroy();
  }

  // Runs the next step. False once the routine has ended; a failure of the
  // step is raised here.
  bool move_next() {
    if (!handle_ || handle_.done()) return false;
    handle_.resume();
    if (handle_.promise().failure) std::rethrow_exception(std::exchange(handle_.promise().failure, nullptr));
    return !handle_.done();
  }

  const Yielded& current() const {
    static const Yielded none;
    return handle_ ? handle_.promise().current : none;
  }

  bool done() const { return !handle_ || handle_.done(); }

  [[noreturn]] void reset() { throw NotSupportedError("a routine cannot be reset"); }
  void dispose() {}

 private:
  explicit Routine(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  std::coroutine_handle<promise_type> handle_;
};

}  // namespace engine
