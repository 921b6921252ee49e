/*
 * Checks the path of a log line from Log to its sinks and its subscribed handlers, and then how
 * ConsoleSink holds lines back. LogTest pairs a capturing sink with a recording handler, so the
 * tests can tell the two routes apart: threads, failing handlers and muting affect them
 * differently. The console tests point the process's own output streams at a file and read that
 * file between steps to see what has really been written.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/fs.h"
#include "engine/log.h"
#include "engine/player.h"
#include "player_fixture.h"

namespace {

// One handler call with its arguments; the defaulted comparison lets a test compare the whole list
// of deliveries at once.
struct Delivered {
  std::string text;
  std::string stack_trace;
  engine::LogLevel level;
  bool operator==(const Delivered&) const = default;
};

// Subscribes one handler of its own before each test, which counts towards subscriber_count() and
// sees the lines that the test's extra handlers see.
class LogTest : public ::testing::Test {
 protected:
  LogTest() {
    log_.add_sink(capture_);
    log_.subscribe([this](const std::string& text, const std::string& stack, engine::LogLevel level) {
      delivered_.push_back({text, stack, level});
    });
  }
  std::shared_ptr<engine::CaptureSink> capture_ = std::make_shared<engine::CaptureSink>();
  engine::Log log_;
  std::vector<Delivered> delivered_;
};

TEST_F(LogTest, MainThreadLinesReachSinksAndTheEvent) {
  log_.info("异步读取：a");
  log_.error("b/ERROR/");
  log_.write(engine::LogLevel::Warning, "c", "at c()");
  const auto lines = capture_->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, engine::LogLevel::Log);
  EXPECT_EQ(lines[1].level, engine::LogLevel::Error);
  EXPECT_EQ(capture_->texts(), (std::vector<std::string>{"异步读取：a", "b/ERROR/", "c"}));
  EXPECT_EQ(delivered_, (std::vector<Delivered>{{"异步读取：a", "", engine::LogLevel::Log},
                                                {"b/ERROR/", "", engine::LogLevel::Error},
                                                {"c", "at c()", engine::LogLevel::Warning}}));
}

TEST_F(LogTest, WorkerThreadLinesReachTheSinksButNeverTheEvent) {
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([this, i] {
      for (int line = 0; line < 50; ++line) log_.info("worker " + std::to_string(i));
    });
  }
  // All writers must be done before the lines are counted: 4 threads * 50 lines = 200.
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(capture_->lines().size(), 200u);
  EXPECT_TRUE(delivered_.empty());
  // A main-thread line still arrives, and arrives alone, so the worker lines were not merely
  // queued for later delivery.
  log_.info("main");
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0].text, "main");
}

TEST_F(LogTest, SubscriptionsCountEachCallAndEndOneByOne) {
  int calls = 0;
  auto handler = [&](const std::string&, const std::string&, engine::LogLevel) { ++calls; };
  auto first = log_.subscribe(handler);
  log_.subscribe(handler);
  // The fixture's handler plus the same handler subscribed twice makes 3.
  EXPECT_EQ(log_.subscriber_count(), 3u);
  log_.info("twice");
  EXPECT_EQ(calls, 2);
  log_.unsubscribe(first);
  log_.info("once");
  // Two calls for the first line and one for the second, since ending one subscription leaves its
  // twin in place.
  EXPECT_EQ(calls, 3);
}

TEST_F(LogTest, HandlerMayUnsubscribeItselfWhileALineIsDelivered) {
  int calls = 0;
  // Declared ahead of the handler, which captures it by reference and reads it only once a line is
  // delivered, after the assignment.
  engine::Log::Subscription self = 0;
  self = log_.subscribe([&](const std::string&, const std::string&, engine::LogLevel) {
    ++calls;
    log_.unsubscribe(self);
  });
  log_.info("one");
  log_.info("two");
  EXPECT_EQ(calls, 1);
  // The fixture's handler gets both lines, so removing a handler during delivery costs the others
  // nothing.
  EXPECT_EQ(delivered_.size(), 2u);
}

TEST_F(LogTest, FailingHandlerDoesNotFailTheWriter) {
  log_.subscribe([](const std::string&, const std::string&, engine::LogLevel) -> void {
    throw std::runtime_error("console broke");
  });
  EXPECT_NO_THROW(log_.info("line"));
  // The handler's exception becomes a second line in the sinks, but the event does not carry that
  // line: the fixture's handler sees just the first.
  EXPECT_EQ(capture_->texts(), (std::vector<std::string>{"line", "Unhandled exception: console broke"}));
  EXPECT_EQ(delivered_.size(), 1u);
}

TEST_F(LogTest, MutedLogWritesNothing) {
  log_.set_muted(true);
  log_.error("lost on purpose");
  log_.set_muted(false);
  log_.info("kept");
  EXPECT_EQ(capture_->texts(), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(delivered_.size(), 1u);
}

// Points stdout and stderr at one file, as a reader of both streams sees
// them, until restore().
class ConsoleInFile {
 public:
  explicit ConsoleInFile(std::string path) : path_(std::move(path)) {
    // Text already buffered belongs to the old streams and has to leave before they are
    // redirected.
    std::fflush(stdout);
    std::fflush(stderr);
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    // Keeps duplicates of the real streams, because dup2() below closes what the two descriptors
    // refer to.
    saved_out_ = ::dup(STDOUT_FILENO);
    saved_err_ = ::dup(STDERR_FILENO);
    ::dup2(file, STDOUT_FILENO);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
  }
  ~ConsoleInFile() { restore(); }

  // Reads the file by its path, so text still sitting in a buffer of this process does not show
  // up.
  std::string text() const { return engine::fs::read_all_text(path_); }
  void restore() {
    // Makes a second call harmless: tests restore early and the destructor calls this again.
    if (saved_out_ < 0) return;
    // Flushed while the file is still in place, so that buffered text lands there and not on the
    // real console.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out_, STDOUT_FILENO);
    ::dup2(saved_err_, STDERR_FILENO);
    ::close(saved_out_);
    ::close(saved_err_);
    saved_out_ = saved_err_ = -1;
  }

 private:
  std::string path_;
  int saved_out_ = -1;
  int saved_err_ = -1;
};

TEST(ConsoleSink, HoldsInformationalLinesBackUntilAFlushOrAnotherLine) {
  halvo::testing::TempFolder folder;
  ConsoleInFile console(folder.path() + "/console.txt");
  engine::ConsoleSink sink;
  sink.write(engine::LogLevel::Log, "one");
  sink.write(engine::LogLevel::Log, "two");
  const std::string held = console.text();
  sink.write(engine::LogLevel::Error, "bad");
  const std::string after_error = console.text();
  sink.write(engine::LogLevel::Log, "three");
  const std::string before_flush = console.text();
  sink.flush();
  const std::string flushed = console.text();
  sink.write(engine::LogLevel::Warning, "careful");
  const std::string after_warning = console.text();
  // Restored before the first expectation, so that a failure report reaches the real console and
  // not the file.
  console.restore();

  EXPECT_EQ(held, "");
  // The error pushes out the two held lines ahead of itself, which keeps the order of writing.
  EXPECT_EQ(after_error, "one\ntwo\nbad\n");
  EXPECT_EQ(before_flush, after_error);
  EXPECT_EQ(flushed, after_error + "three\n");
  EXPECT_EQ(after_warning, flushed + "careful\n");
}

TEST(ConsoleSink, ThePlayerFlushesAtTheEndOfEachFrameAndWhenItEnds) {
  halvo::testing::TempFolder folder;
  ConsoleInFile console(folder.path() + "/console.txt");
  engine::PlayerSettings settings;
  settings.data_folder = folder.path() + "/data";
  auto player = std::make_unique<engine::Player>(settings);
  engine::log_info("in a frame");
  const std::string before_frame = console.text();
  player->tick();
  const std::string after_frame = console.text();
  engine::log_info("before the end");
  // Ends the player while the redirection still stands, so its last flush goes to the file.
  player.reset();
  const std::string after_end = console.text();
  console.restore();

  EXPECT_EQ(before_frame, "");
  EXPECT_EQ(after_frame, "in a frame\n");
  EXPECT_EQ(after_end, "in a frame\nbefore the end\n");
}

TEST(ConsoleSink, LinesHeldAtExitAreWritten) {
  halvo::testing::TempFolder folder;
  const std::string path = folder.path() + "/console.txt";
  // The block runs in a child process. std::exit() runs no destructors of local objects, so
  // restore() is not what writes the line, and the folder survives for the parent to read.
  EXPECT_EXIT(
      {
        ConsoleInFile console(path);
        engine::ConsoleSink().write(engine::LogLevel::Log, "held at exit");
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(engine::fs::read_all_text(path), "held at exit\n");
}

}  // namespace
