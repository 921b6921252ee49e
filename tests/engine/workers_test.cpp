#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/workers.h"
#include "player_fixture.h"

namespace {

class WorkersInAPlayer : public halvo::testing::PlayerTest {};

TEST(Workers, RunWorkAwayFromTheCallerAndDrain) {
  engine::Workers workers(3);
  std::atomic<int> on_workers{0};
  for (int i = 0; i < 100; ++i) {
    workers.run([&] {
      if (workers.on_worker_thread()) ++on_workers;
    });
  }
  workers.drain();
  EXPECT_EQ(on_workers.load(), 100);
  EXPECT_FALSE(workers.on_worker_thread());
}

TEST(Workers, DestructorFinishesTheQueuedWork) {
  std::atomic<int> ran{0};
  {
    engine::Workers workers(1);
    for (int i = 0; i < 20; ++i) {
      workers.run([&] {
        std::this_thread::yield();
        ++ran;
      });
    }
  }
  EXPECT_EQ(ran.load(), 20);
}

TEST(CompletionSource, HandsAValueOrAFailureToTheWaitingThread) {
  engine::Workers workers(2);
  engine::CompletionSource<std::string> text;
  engine::CompletionSource<int> failing;
  EXPECT_FALSE(text.ready());
  workers.run([&] { text.set_value("Main读取1"); });
  workers.run([&] { failing.set_exception(std::make_exception_ptr(std::runtime_error("read broke"))); });
  EXPECT_EQ(text.wait(), "Main读取1");
  EXPECT_TRUE(text.ready());
  EXPECT_THROW(failing.wait(), std::runtime_error);
}

TEST(CompletionSource, IsFilledOnlyOnce) {
  engine::CompletionSource<int> source;
  source.set_value(1);
  EXPECT_THROW(source.set_value(2), engine::Error);
  EXPECT_THROW(source.set_exception(std::make_exception_ptr(std::runtime_error("late"))), engine::Error);
  EXPECT_EQ(source.wait(), 1);
}

TEST_F(WorkersInAPlayer, FailureEscapingWorkIsLoggedOnTheMainThread) {
  std::vector<std::string> delivered;
  player().log().subscribe(
      [&](const std::string& text, const std::string&, engine::LogLevel) { delivered.push_back(text); });
  player().workers().run([] { throw std::runtime_error("stray failure"); });
  std::atomic<bool> still_working{false};
  player().workers().run([&] { still_working = true; });
  player().workers().drain();
  run_frames(1);
  EXPECT_TRUE(still_working);
  EXPECT_EQ(delivered, (std::vector<std::string>{"Unhandled exception: stray failure"}));
}

}  // namespace
