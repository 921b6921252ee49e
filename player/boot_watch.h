#pragma once
// Watches the log event for the boot's progress: its hand-over line, a
// failure that ended one of the boot's own bodies (told by the body name the
// line carries as its stack trace, not by its message), the failures logged
// on the way, the downloaded copies of code modules that loaded, and the time
// of the newest line. The event delivers main-thread lines only, on the main
// thread, where the player also asks.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/log.h"

namespace halvo::player {

class BootWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // The boot's last line; the flag it prints is always True there.
  static constexpr std::string_view kHandOverLine = "对象拷贝结束NativeExtern.updateFinish：";
  // What the boot logs for a code module that loads from its downloaded copy.
  static constexpr std::string_view kDownloadedCopy = ",Dll存在热更:加载热更";

  struct Failure {
    std::string body;     // the boot's body that it ended
    std::string message;  // the failure's message
  };

  void observe(const std::string& text, const std::string& stack_trace, engine::LogLevel level);

  bool handed_over() const { return handed_over_; }
  // The first failure that ended one of the boot's own bodies before the hand-over.
  const std::optional<Failure>& failure() const { return failure_; }
  // Error, assertion and exception lines before the hand-over.
  std::size_t failures_logged() const { return failures_logged_; }
  // The boot's code modules that loaded from a downloaded copy, in load order.
  std::vector<std::string> downloaded_modules() const;
  // When the newest line came; the watch's creation before the first.
  Clock::time_point last_line() const { return last_line_; }

 private:
  bool handed_over_ = false;
  std::optional<Failure> failure_;
  std::size_t failures_logged_ = 0;
  // Paths of downloaded copies whose load no error line has reported.
  std::vector<std::string> downloaded_copies_;
  Clock::time_point last_line_ = Clock::now();
};

}  // namespace halvo::player
