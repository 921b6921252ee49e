/*
 * Exercises engine::Task coroutines against the frame loop of the fixture's player: eager start,
 * awaiting, the path of a failure, move-only results and the thread a wait resumes on. Small
 * coroutines record what they do in vectors, counters or flags passed by reference, and the tests
 * compare these records before and after running frames. As the references are held across waits,
 * the locals behind them must still exist whenever a body resumes.
 */
#include "player_fixture.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/frame_loop.h"
#include "engine/task.h"
#include "engine/workers.h"

namespace {

class TaskTest : public halvo::testing::PlayerTest {};
using Steps = std::vector<std::string>;

// Goes through the global accessor because the free coroutines below have no fixture to ask, even
// when they start on a worker thread.
engine::FrameLoop& loop() { return engine::player().loop(); }

engine::Task<int> add_after_a_frame(Steps& steps, int a, int b) {
  steps.push_back("begun");
  co_await loop().next_frame();
  steps.push_back("resumed");
  co_return a + b;
}

engine::Task<int> ended_at_once(int value) { co_return value; }

// message is taken by value so that the coroutine frame owns it; a reference to a caller's
// temporary would dangle after the wait.
engine::Task<void> fail_after_a_frame(std::string message) {
  co_await loop().next_frame();
  throw std::runtime_error(message);
}

// The co_return is never reached, but it makes this a coroutine. Without it the exception would
// leave the call itself instead of being kept in the task.
engine::Task<void> fail_at_once(std::string message) { throw std::runtime_error(message); co_return; }

TEST_F(TaskTest, TaskRunsEagerlyUpToItsFirstPendingWait) {
  Steps steps;
  auto task = add_after_a_frame(steps, 2, 3);
  EXPECT_EQ(steps, (Steps{"begun"}));
  EXPECT_FALSE(task.done());
  run_frames(1);
  ASSERT_TRUE(task.done());
  EXPECT_EQ(steps, (Steps{"begun", "resumed"}));
  EXPECT_EQ(task.result(), 5);
}

engine::Task<int> await_both(engine::Task<int>& earlier, Steps& steps) {
  const int first = co_await ended_at_once(1);
  steps.push_back("after the one ended at once");
  const int second = co_await earlier;
  steps.push_back("after the one ended earlier");
  co_return first + second;
}

TEST_F(TaskTest, AwaitingAnEndedTaskGoesOnAtOnce) {
  Steps steps;
  auto earlier = add_after_a_frame(steps, 20, 22);
  run_frames(1);
  ASSERT_TRUE(earlier.done());
  // Both awaited tasks have ended, so neither co_await suspends and the body finishes within this
  // call, without another frame: 1 + 42 = 43.
  auto outer = await_both(earlier, steps);
  ASSERT_TRUE(outer.done());
  EXPECT_EQ(outer.result(), 43);
  EXPECT_EQ(steps, (Steps{"begun", "resumed", "after the one ended at once", "after the one ended earlier"}));
}

engine::Task<std::string> catch_inner(engine::Task<void> inner) {
  try {
    co_await inner;
  } catch (const std::runtime_error& failure) {
    co_return std::string("caught: ") + failure.what();
  }
  co_return "no failure";
}

engine::Task<void> pass_on(engine::Task<void> inner) { co_await inner; }

TEST_F(TaskTest, FailureTravelsToTheAwaiter) {
  auto caught_later = catch_inner(fail_after_a_frame("read failed"));
  auto caught_at_once = catch_inner(fail_at_once("bad header"));
  // The failure has to cross two awaiting coroutines before result() on the outermost task throws
  // it.
  auto passed_on = pass_on(pass_on(fail_after_a_frame("deep failure")));
  EXPECT_TRUE(caught_at_once.done());
  run_frames(1);
  EXPECT_EQ(caught_later.result(), "caught: read failed");
  EXPECT_EQ(caught_at_once.result(), "caught: bad header");
  ASSERT_TRUE(passed_on.done());
  EXPECT_THROW(passed_on.result(), std::runtime_error);
  // Each failure was caught by an awaiter or taken through result(), so none counts as unhandled.
  EXPECT_TRUE(log_texts().empty());
}

engine::Task<void> count_frames(int& frames) {
  for (;;) {
    co_await loop().next_frame();
    ++frames;
  }
}

TEST_F(TaskTest, UnawaitedFailureIsLoggedAsUnhandledAndNothingElseStops) {
  int frames = 0;
  // The endless counter is the bystander: it would stay below 3 if either failure stopped the loop
  // or the other bodies.
  engine::start(count_frames(frames));
  engine::start(fail_at_once("failed before any wait"));
  engine::start(fail_after_a_frame("failed after a frame"));
  run_frames(3);
  EXPECT_EQ(frames, 3);
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "Unhandled exception: failed before any wait");
  EXPECT_EQ(lines[0].level, engine::LogLevel::Exception);
  EXPECT_EQ(lines[1].text, "Unhandled exception: failed after a frame");
  EXPECT_EQ(lines[1].level, engine::LogLevel::Exception);
}

TEST_F(TaskTest, AFailureThatWasLookedAtIsNotReportedWhenTheTaskIsDropped) {
  {
    // The inner block destroys all three tasks before the log is read. Asking failed() or result()
    // counts as looking at the failure, so just the third one is reported.
    auto seen = fail_at_once("seen");
    EXPECT_TRUE(seen.failed());
    auto taken = fail_at_once("taken");
    EXPECT_THROW(taken.result(), std::runtime_error);
    auto dropped = fail_at_once("dropped unseen");
  }
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"Unhandled exception: dropped unseen"}));
}

engine::Task<std::unique_ptr<int>> boxed(int value) {
  co_await loop().next_frame();
  co_return std::make_unique<int>(value);
}

TEST_F(TaskTest, TaskCarriesMoveOnlyValues) {
  auto task = boxed(7);
  run_frames(1);
  // A unique_ptr cannot be copied, so this compiles only if result() can hand the value over by
  // moving it.
  auto value = task.result();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, 7);
}

// The two ids are plain fields; done is atomic and set last, so a reader that sees it true may
// read them.
struct Threads {
  std::thread::id before;
  std::thread::id after;
  std::atomic<bool> done{false};
};

engine::Task<void> wait_and_note_threads(Threads& threads, int kind) {
  threads.before = std::this_thread::get_id();
  switch (kind) {
    case 0: co_await loop().delay(20); break;
    // The predicate holds from the start, yet the body must still move to the main thread instead
    // of going on where it is.
    case 1: co_await loop().wait_until([] { return true; }); break;
    case 2: co_await loop().next_frame(); break;
    default: co_await loop().end_of_frame(); break;
  }
  threads.after = std::this_thread::get_id();
  threads.done = true;
}

TEST_F(TaskTest, WaitStartedOnAWorkerThreadResumesOnTheMainThread) {
  Threads threads[4];
  for (int kind = 0; kind < 4; ++kind) {
    // kind is captured by value, because the loop changes it while the work is still queued.
    player().workers().run([&threads, kind] { engine::start(wait_and_note_threads(threads[kind], kind)); });
  }
  player().workers().drain();
  ASSERT_TRUE(run_until([&] {
    for (const auto& t : threads) {
      if (!t.done) return false;
    }
    return true;
  }));
  for (int kind = 0; kind < 4; ++kind) {
    EXPECT_NE(threads[kind].before, std::this_thread::get_id()) << kind;
    EXPECT_EQ(threads[kind].after, std::this_thread::get_id()) << kind;
  }
  EXPECT_TRUE(log_texts().empty());
}

TEST_F(TaskTest, FailureOfABodyStartedOnAWorkerIsLoggedOnTheMainThread) {
  std::vector<std::string> delivered;
  // The callback fills a vector without a lock, which relies on the log delivering on the main
  // thread.
  player().log().subscribe(
      [&](const std::string& text, const std::string&, engine::LogLevel) { delivered.push_back(text); });
  player().workers().run([] { engine::start(fail_at_once("worker body failed")); });
  player().workers().drain();
  run_frames(1);
  EXPECT_EQ(delivered, (std::vector<std::string>{"Unhandled exception: worker body failed"}));
}

engine::Task<void> wait_forever(bool& unwound) {
  // The predicate below is never true, so this destructor can run only when the suspended
  // coroutine frame is destroyed. That is how the test sees the unwinding.
  struct Flag {
    bool& unwound;
    ~Flag() { unwound = true; }
  } flag{unwound};
  co_await loop().wait_until([] { return false; });
}

TEST_F(TaskTest, BodiesWaitingWhenThePlayerGoesAwayUnwind) {
  bool unwound = false;
  engine::start(wait_forever(unwound));
  run_frames(2);
  EXPECT_FALSE(unwound);
  restart_player();
  EXPECT_TRUE(unwound);
}

}  // namespace
