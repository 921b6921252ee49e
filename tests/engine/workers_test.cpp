#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

// A worker that has just finished watches the queue for a while before it
// sleeps; work given meanwhile must not wait for it alone. Two pieces that
// can only end together are given right after a first one ended, again and
// again: each pair needs a second thread woken.
TEST(Workers, WorkGivenWhileAWorkerWatchesTheQueueStillRunsSideBySide) {
  using Clock = std::chrono::steady_clock;
  engine::Workers workers(2);
  for (int round = 0; round < 50; ++round) {
    std::atomic<bool> first_done{false};
    workers.run([&] { first_done = true; });
    while (!first_done) std::this_thread::yield();
    const auto settled = Clock::now() + std::chrono::microseconds(10);
    while (Clock::now() < settled) std::this_thread::yield();
    std::atomic<int> arrived{0};
    std::atomic<int> met{0};
    for (int piece = 0; piece < 2; ++piece) {
      workers.run([&] {
        ++arrived;
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (arrived < 2 && Clock::now() < deadline) std::this_thread::yield();
        if (arrived == 2) ++met;
      });
    }
    workers.drain();
    ASSERT_EQ(met.load(), 2) << "round " << round;
  }
}

// A piece of work blocked for good (here in open() of a FIFO without a
// writer) holds its thread only: the others go on, and a bounded wait gives
// up on it and says what is left.
TEST(Workers, ABlockedPieceOfWorkHoldsOnlyItsThread) {
  halvo::testing::TempFolder folder;
  const std::string fifo = folder.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  engine::Workers workers(2);
  std::atomic<bool> opened{false};
  workers.run([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    opened = fd >= 0;
    if (fd >= 0) ::close(fd);
  });
  std::atomic<int> ran{0};
  for (int i = 0; i < 10; ++i) workers.run([&] { ++ran; });
  EXPECT_FALSE(workers.drain_for(std::chrono::milliseconds(200)));
  EXPECT_EQ(ran.load(), 10);
  EXPECT_EQ(workers.unfinished(), 1u);
  // A writer lets the reader's open() return.
  const int writer = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  workers.drain();
  ::close(writer);
  EXPECT_TRUE(opened);
  EXPECT_EQ(workers.unfinished(), 0u);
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
