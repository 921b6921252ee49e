#pragma once
// Worker threads and one-shot completion sources.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "engine/errors.h"

namespace engine {

// A small pool; work starts in the order it was given. A failure that
// escapes a piece of work is logged as an unhandled exception. A worker that
// runs out of work watches the queue for a few tens of microseconds before
// it sleeps, so that a run of requests sent one after the other does not
// wake a sleeping thread for each. The
// destructor lets the queued work finish and joins the threads: only a join
// guarantees that no work touches what the owner frees next. An owner that
// cannot wait for a stuck piece of work ends the process instead (the
// player does, after a bounded wait).
class Workers {
 public:
  explicit Workers(unsigned threads = 4);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  void run(std::function<void()> work);
  // Waits until every queued and running piece of work has ended.
  void drain();
  // The same, giving up after the timeout; true when the workers are idle.
  bool drain_for(std::chrono::microseconds timeout);
  // Pieces of work queued or running.
  std::size_t unfinished() const;
  bool on_worker_thread() const;

 private:
  void loop();
  // Returns when work is queued, the pool stops, or the spin is over.
  void spin_for_work() const;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  unsigned busy_ = 0;
  // Workers between the end of their work and their next look at the queue.
  std::size_t spinning_ = 0;
  // Written under the mutex; read without it by spinning workers.
  std::atomic<std::size_t> queued_{0};
  std::atomic<bool> stopping_{false};
};

// A slot that one writer fills once and one reader takes once.
template <class T>
class CompletionSource {
 public:
  // The signal goes out under the lock: the reader may destroy the source as
  // soon as its wait returns.
  void set_value(T value) {
    std::lock_guard lock(mutex_);
    if (filled_) throw Error("a completion source was filled twice");
    value_.emplace(std::move(value));
    filled_ = true;
    filled_signal_.notify_all();
  }
  void set_exception(std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    if (filled_) throw Error("a completion source was filled twice");
    failure_ = std::move(failure);
    filled_ = true;
    filled_signal_.notify_all();
  }
  bool ready() const {
    std::lock_guard lock(mutex_);
    return filled_;
  }
  // Blocks the calling thread until the slot is filled; raises its failure,
  // which the reader then holds alone, so that it is freed on the thread
  // that reads it.
  T wait() {
    std::unique_lock lock(mutex_);
    filled_signal_.wait(lock, [this] { return filled_; });
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return std::move(*value_);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable filled_signal_;
  std::optional<T> value_;
  std::exception_ptr failure_;
  bool filled_ = false;
};

}  // namespace engine
