#include "pack_progress.h"

#include <unistd.h>

#include <cinttypes>

namespace {

constexpr auto kQuiet = std::chrono::seconds(1);
constexpr auto kEvery = std::chrono::milliseconds(100);

}  // namespace

TerminalProgress::TerminalProgress() : on_terminal_(::isatty(STDERR_FILENO) == 1) {}

TerminalProgress::~TerminalProgress() {
  if (shown_) std::fputs("\r\033[K", stderr);
}

void TerminalProgress::update(std::size_t done, std::size_t total, std::uint64_t bytes) {
  if (!on_terminal_) return;
  const Clock::time_point now = Clock::now();
  if (now - started_ < kQuiet || (shown_ && now - last_ < kEvery)) return;
  shown_ = true;
  last_ = now;
  std::fprintf(stderr, "\rhalvo-pack: %zu of %zu entries, %" PRIu64 " MB read\033[K", done, total, bytes >> 20);
  std::fflush(stderr);
}
