#pragma once
// Real time since start-up. The player runs on a steady clock; tests move a
// manual one by exact amounts so that deadlines can be hit to the tick.

#include <atomic>
#include <chrono>

namespace engine {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the clock was made.
  virtual double now() const = 0;
};

class SteadyClock final : public Clock {
 public:
  SteadyClock() : start_(std::chrono::steady_clock::now()) {}
  double now() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

class ManualClock final : public Clock {
 public:
  double now() const override { return seconds_.load(std::memory_order_acquire); }
  void set(double seconds) { seconds_.store(seconds, std::memory_order_release); }
  void advance(double seconds) { set(now() + seconds); }

 private:
  std::atomic<double> seconds_{0.0};
};

}  // namespace engine
