#pragma once
// The player's log: lines go to every sink from any thread; lines written on
// the main thread are also delivered to the log event's handlers.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace engine {

enum class LogLevel { Error, Assert, Warning, Log, Exception };

std::string_view log_level_name(LogLevel level);

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(LogLevel level, std::string_view text) = 0;
  // Hands on whatever the sink holds back.
  virtual void flush() {}
};

// Informational lines to stdout, the rest to stderr. A system call per line
// would cost more than the line, so informational lines are held back, in
// one buffer for the process as stdout is one, and go out together: at each
// flush (the player flushes at the end of every frame and when it ends),
// when the buffer is full, before any other line (which goes out at once, so
// that a reader of both streams sees them in order), and at exit.
class ConsoleSink final : public LogSink {
 public:
  void write(LogLevel level, std::string_view text) override;
  void flush() override;
};

struct LogLine {
  LogLevel level;
  std::string text;
};

// Keeps every line, for tests and the player's summary.
class CaptureSink final : public LogSink {
 public:
  void write(LogLevel level, std::string_view text) override;
  std::vector<LogLine> lines() const;
  std::vector<std::string> texts() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

class Log {
 public:
  using Handler = std::function<void(const std::string& text, const std::string& stack_trace, LogLevel level)>;
  using Subscription = std::uint64_t;

  explicit Log(std::thread::id main_thread = std::this_thread::get_id());

  void info(std::string_view text);
  void error(std::string_view text);
  void warning(std::string_view text);
  void exception(std::string_view text);
  void write(LogLevel level, std::string_view text, std::string_view stack_trace = {});

  // Flushes every sink.
  void flush();

  void add_sink(std::shared_ptr<LogSink> sink);
  void remove_sink(const std::shared_ptr<LogSink>& sink);

  // Each call adds one subscription, also of a handler already subscribed.
  // A handler that throws does not fail the writer: its failure goes to the
  // sinks as an unhandled exception.
  Subscription subscribe(Handler handler);
  void unsubscribe(Subscription subscription);
  std::size_t subscriber_count() const;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // While muted nothing reaches sinks or handlers (used while the player shuts down).
  void set_muted(bool muted);

 private:
  std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<LogSink>> sinks_;
  std::vector<std::pair<Subscription, std::shared_ptr<Handler>>> handlers_;
  Subscription next_subscription_ = 1;
  bool muted_ = false;
};

// The current player's log.
void log_info(std::string_view text);
void log_error(std::string_view text);

}  // namespace engine
