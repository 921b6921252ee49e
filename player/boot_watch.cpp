#include "boot_watch.h"

namespace halvo::player {

namespace {

constexpr std::string_view kUnhandled = "Unhandled exception: ";

}  // namespace

void BootWatch::write(engine::LogLevel level, std::string_view text) {
  std::lock_guard lock(mutex_);
  last_line_ = Clock::now();
  if (handed_over_) return;
  if (text.starts_with(kHandOverLine)) {
    handed_over_ = true;
  } else if (level == engine::LogLevel::Exception && text.starts_with(kUnhandled) && !failure_) {
    failure_ = std::string(text.substr(kUnhandled.size()));
  }
}

bool BootWatch::handed_over() const {
  std::lock_guard lock(mutex_);
  return handed_over_;
}

std::optional<std::string> BootWatch::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

BootWatch::Clock::time_point BootWatch::last_line() const {
  std::lock_guard lock(mutex_);
  return last_line_;
}

}  // namespace halvo::player
