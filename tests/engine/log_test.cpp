#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/log.h"

namespace {

struct Delivered {
  std::string text;
  std::string stack_trace;
  engine::LogLevel level;
  bool operator==(const Delivered&) const = default;
};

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
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(capture_->lines().size(), 200u);
  EXPECT_TRUE(delivered_.empty());
  log_.info("main");
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0].text, "main");
}

TEST_F(LogTest, SubscriptionsCountEachCallAndEndOneByOne) {
  int calls = 0;
  auto handler = [&](const std::string&, const std::string&, engine::LogLevel) { ++calls; };
  auto first = log_.subscribe(handler);
  log_.subscribe(handler);
  EXPECT_EQ(log_.subscriber_count(), 3u);
  log_.info("twice");
  EXPECT_EQ(calls, 2);
  log_.unsubscribe(first);
  log_.info("once");
  EXPECT_EQ(calls, 3);
}

TEST_F(LogTest, HandlerMayUnsubscribeItselfWhileALineIsDelivered) {
  int calls = 0;
  engine::Log::Subscription self = 0;
  self = log_.subscribe([&](const std::string&, const std::string&, engine::LogLevel) {
    ++calls;
    log_.unsubscribe(self);
  });
  log_.info("one");
  log_.info("two");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(delivered_.size(), 2u);
}

TEST_F(LogTest, FailingHandlerDoesNotFailTheWriter) {
  log_.subscribe([](const std::string&, const std::string&, engine::LogLevel) -> void {
    throw std::runtime_error("console broke");
  });
  EXPECT_NO_THROW(log_.info("line"));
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

}  // namespace
