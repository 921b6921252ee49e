#pragma once
// A progress line for long runs: on a terminal only, once a run has taken
// more than a second, rewritten in place on stderr and cleared at the end.

#include <chrono>
#include <cstdint>
#include <cstdio>

class TerminalProgress {
 public:
  TerminalProgress();
  ~TerminalProgress();
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  void update(std::size_t done, std::size_t total, std::uint64_t bytes);

 private:
  using Clock = std::chrono::steady_clock;
  bool on_terminal_;
  bool shown_ = false;
  Clock::time_point started_ = Clock::now();
  Clock::time_point last_ = started_;
};
