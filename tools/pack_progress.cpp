#include "pack_progress.h"

#include <unistd.h>

namespace {

constexpr auto kQuiet = std::chrono::seconds(1);
constexpr auto kEvery = std::chrono::milliseconds(100);

}  // namespace

TerminalProgress::TerminalProgress() : on_terminal_(::isatty(STDERR_FILENO) == 1) {}

TerminalProgress::~TerminalProgress() {
  if (shown_) std::fputs("\r\033[K", stderr);
}

void TerminalProgress::update(std::string_view step, double done) {
  if (!on_terminal_) return;
  const Clock::time_point now = Clock::now();
  if (now - started_ < kQuiet || (shown_ && now - last_ < kEvery)) return;
  shown_ = true;
  last_ = now;
  std::fprintf(stderr, "\rhalvo-pack: %.*s, %d%%\033[K", static_cast<int>(step.size()), step.data(),
               static_cast<int>(done * 100));
  std::fflush(stderr);
}
