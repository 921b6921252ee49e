#include "engine/workers.h"

#include <algorithm>

#include "engine/task.h"

namespace engine {

namespace {

// Long enough to cover the gap between one request's end and the next one,
// short enough that an idle pool costs nothing to speak of.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(50);

void pause_processor() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

Workers::Workers(unsigned threads) {
  threads = std::max(1u, threads);
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

Workers::~Workers() {
  {
    std::lock_guard lock(mutex_);
    stopping_.store(true, std::memory_order_relaxed);
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void Workers::run(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    queued_.store(queue_.size(), std::memory_order_release);
    // Each spinning worker takes one piece of work once it sees the queue;
    // only what they leave needs a sleeping one woken.
    if (queue_.size() <= spinning_) return;
  }
  wake_.notify_one();
}

void Workers::drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
}

bool Workers::drain_for(std::chrono::microseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return queue_.empty() && busy_ == 0; });
}

std::size_t Workers::unfinished() const {
  std::lock_guard lock(mutex_);
  return queue_.size() + busy_;
}

bool Workers::on_worker_thread() const {
  const auto self = std::this_thread::get_id();
  return std::any_of(threads_.begin(), threads_.end(), [&](const std::thread& thread) { return thread.get_id() == self; });
}

void Workers::spin_for_work() const {
  const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
  while (queued_.load(std::memory_order_acquire) == 0 && !stopping_.load(std::memory_order_relaxed)) {
    if (std::chrono::steady_clock::now() >= until) return;
    pause_processor();
  }
}

void Workers::loop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      if (queue_.empty() && !stopping_) {
        ++spinning_;
        lock.unlock();
        spin_for_work();
        lock.lock();
        --spinning_;
      }
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
      queued_.store(queue_.size(), std::memory_order_relaxed);
      ++busy_;
    }
    try {
      work();
    } catch (...) {
      // A stray failure must neither end the thread nor go unnoticed.
      detail::report_unhandled(std::current_exception());
    }
    {
      std::lock_guard lock(mutex_);
      --busy_;
    }
    idle_.notify_all();
  }
}

}  // namespace engine
