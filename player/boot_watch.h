#pragma once
// Watches the log for the boot's progress: its hand-over line, an unhandled
// exception (a boot body that a failure ended), and the time of the newest
// line. Lines arrive from any thread.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/log.h"

namespace halvo::player {

class BootWatch final : public engine::LogSink {
 public:
  using Clock = std::chrono::steady_clock;

  // The boot's last line; the flag it prints is always True there.
  static constexpr std::string_view kHandOverLine = "对象拷贝结束NativeExtern.updateFinish：";

  void write(engine::LogLevel level, std::string_view text) override;

  bool handed_over() const;
  // The first unhandled exception written before the hand-over.
  std::optional<std::string> failure() const;
  // When the newest line came; the watch's creation before the first.
  Clock::time_point last_line() const;

 private:
  mutable std::mutex mutex_;
  bool handed_over_ = false;
  std::optional<std::string> failure_;
  Clock::time_point last_line_ = Clock::now();
};

}  // namespace halvo::player
