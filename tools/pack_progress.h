#pragma once
// A progress line for long runs: on a terminal only, once a run has taken
// more than a second, rewritten in place on stderr and cleared at the end.

#include <chrono>
#include <cstdio>
#include <string_view>

class TerminalProgress {
 public:
  TerminalProgress();
  ~TerminalProgress();
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  // The step under way and the part of it done, 0 to 1.
  void update(std::string_view step, double done);

 private:
  using Clock = std::chrono::steady_clock;
  bool on_terminal_;
  bool shown_ = false;
  Clock::time_point started_ = Clock::now();
  Clock::time_point last_ = started_;
};
