/*
 * Sends log lines to sinks and, on the main thread, to subscribed handlers. The severity shortcuts
 * all end in Log::write, which feeds the sinks under the log's mutex, copies the handler list, and
 * calls the handlers once the lock is released. Console sinks share one process-wide buffer:
 * informational lines are held back for stdout, while a line of another level first pushes out
 * what is held and then goes to stderr. CaptureSink keeps lines in memory and hands out copies.
 * The free functions at the end use the current player's log, so they throw when no player is
 * running.
 */
#include "engine/log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "engine/errors.h"
#include "engine/player.h"
#include "engine/task.h"

namespace engine {

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "Error";
    case LogLevel::Assert: return "Assert";
    case LogLevel::Warning: return "Warning";
    case LogLevel::Log: return "Log";
    case LogLevel::Exception: return "Exception";
  }
  // Reached for a value that no case names, such as an integer cast to LogLevel.
  return "Log";
}

namespace {

// The informational lines that the console sinks hold back. Never destroyed,
// so that a line written while the process exits still finds it; an exit
// handler flushes it.
class ConsoleBuffer {
 public:
  static ConsoleBuffer& instance() {
    // A function-local static is initialised once even when threads race here, so the exit handler
    // is registered once too.
    static ConsoleBuffer* const buffer = [] {
      auto* made = new ConsoleBuffer;
      std::atexit([] { instance().flush(); });
      return made;
    }();
    return *buffer;
  }

  void hold(std::string_view line) {
    std::lock_guard lock(mutex_);
    held_.append(line);
    held_ += '\n';
    // The size includes the line ends. A single line of 65536 bytes or more is therefore flushed
    // at once, together with the lines before it.
    if (held_.size() >= kCapacity) flush_locked();
  }

  // Stderr is unbuffered: one write for the line and its end.
  void write_now(std::string_view line) {
    std::lock_guard lock(mutex_);
    // Held lines are older, so they go out first; otherwise an error could appear ahead of the
    // lines that led to it.
    flush_locked();
    std::string out(line);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
  }

  void flush() {
    std::lock_guard lock(mutex_);
    flush_locked();
  }

 private:
  static constexpr std::size_t kCapacity = std::size_t{1} << 16;

  // The caller must hold mutex_, which is not recursive: hold and write_now would deadlock if they
  // called flush instead.
  void flush_locked() {
    if (held_.empty()) return;
    std::fwrite(held_.data(), 1, held_.size(), stdout);
    std::fflush(stdout);
    held_.clear();
  }

  std::mutex mutex_;
  std::string held_;
};

}  // namespace

void ConsoleSink::write(LogLevel level, std::string_view text) {
  if (level == LogLevel::Log) {
    ConsoleBuffer::instance().hold(text);
  } else {
    ConsoleBuffer::instance().write_now(text);
  }
}

void ConsoleSink::flush() { ConsoleBuffer::instance().flush(); }

void CaptureSink::write(LogLevel level, std::string_view text) {
  std::lock_guard lock(mutex_);
  lines_.push_back({level, std::string(text)});
}

std::vector<LogLine> CaptureSink::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> CaptureSink::texts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  texts.reserve(lines_.size());
  for (const auto& line : lines_) texts.push_back(line.text);
  return texts;
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

Log::Log(std::thread::id main_thread) : main_thread_(main_thread) {}

void Log::info(std::string_view text) { write(LogLevel::Log, text); }
void Log::error(std::string_view text) { write(LogLevel::Error, text); }
void Log::warning(std::string_view text) { write(LogLevel::Warning, text); }
void Log::exception(std::string_view text) { write(LogLevel::Exception, text); }

void Log::write(LogLevel level, std::string_view text, std::string_view stack_trace) {
  std::vector<std::shared_ptr<Handler>> handlers;
  {
    std::lock_guard lock(mutex_);
    if (muted_) return;
    // Writing under the lock gives every sink the lines of different threads in the same order.
    for (const auto& sink : sinks_) sink->write(level, text);
    // A line from another thread reaches the sinks but no handler.
    if (!on_main_thread()) return;
    handlers.reserve(handlers_.size());
    // The shared pointers keep a handler alive if it is unsubscribed during the calls below; it
    // still receives this line.
    for (const auto& [subscription, handler] : handlers_) handlers.push_back(handler);
  }
  if (handlers.empty()) return;
  // Over a copy: a handler may subscribe or unsubscribe.
  const std::string line(text);
  const std::string stack(stack_trace);
  for (const auto& handler : handlers) {
    try {
      (*handler)(line, stack, level);
    } catch (...) {
      // A failing handler must not fail the line's writer; it goes to the
      // sinks only, so that it cannot feed itself.
      if (std::optional<std::string> failure = detail::unhandled_text(std::current_exception())) {
        std::lock_guard lock(mutex_);
        for (const auto& sink : sinks_) sink->write(LogLevel::Exception, *failure);
      }
    }
  }
}

void Log::flush() {
  std::vector<std::shared_ptr<LogSink>> sinks;
  {
    std::lock_guard lock(mutex_);
    // Flushing a copy leaves the log unlocked, so slow output does not hold up other threads'
    // lines.
    sinks = sinks_;
  }
  for (const auto& sink : sinks) sink->flush();
}

void Log::add_sink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(std::move(sink));
}

void Log::remove_sink(const std::shared_ptr<LogSink>& sink) {
  std::lock_guard lock(mutex_);
  // Takes out every entry for this sink, so one that was added twice is gone after one call.
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

Log::Subscription Log::subscribe(Handler handler) {
  std::lock_guard lock(mutex_);
  Subscription subscription = next_subscription_++;
  handlers_.emplace_back(subscription, std::make_shared<Handler>(std::move(handler)));
  return subscription;
}

void Log::unsubscribe(Subscription subscription) {
  std::lock_guard lock(mutex_);
  handlers_.erase(std::remove_if(handlers_.begin(), handlers_.end(),
                                 [&](const auto& entry) { return entry.first == subscription; }),
                  handlers_.end());
}

std::size_t Log::subscriber_count() const {
  std::lock_guard lock(mutex_);
  return handlers_.size();
}

void Log::set_muted(bool muted) {
  std::lock_guard lock(mutex_);
  muted_ = muted;
}

void log_info(std::string_view text) { player().log().info(text); }
void log_error(std::string_view text) { player().log().error(text); }

}  // namespace engine
