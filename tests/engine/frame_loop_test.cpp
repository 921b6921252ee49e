#include "frame_loop_fixture.h"

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/errors.h"

namespace {

using halvo::testing::FrameLoopTest;
using Trace = std::vector<std::string>;

// At 1/64 s a frame, each frame adds 15.625 ms of game time.
struct DelayCase {
  int milliseconds;
  int frames;  // frames after the one in which the delay started
};

TEST_F(FrameLoopTest, DelayNeverEndsInTheFrameItStarted) {
  const DelayCase cases[] = {{0, 1}, {1, 1}, {15, 1}, {16, 2}, {31, 2}, {32, 3}, {1000, 64}};
  for (const auto& c : cases) {
    for (bool from_update : {false, true}) {
      engine::Task<void> delay;
      std::uint64_t start = 0;
      if (from_update) {
        in_next_update([&] {
          start = frame();
          delay = loop_.delay(c.milliseconds);
        });
        run_frames(1);
      } else {
        start = frame();
        delay = loop_.delay(c.milliseconds);
      }
      EXPECT_FALSE(delay.done()) << c.milliseconds << " ms";
      std::uint64_t ended = 0;
      while (!delay.done() && frame() < start + 1000) {
        run_frames(1);
        if (delay.done()) ended = frame();
      }
      EXPECT_EQ(ended, start + c.frames) << c.milliseconds << " ms, from the update phase: " << from_update;
    }
  }
}

TEST_F(FrameLoopTest, DelayDoesNotEndWhileTheTimeScaleIsZero) {
  loop_.set_time_scale(0.0f);
  auto zero = loop_.delay(0);
  auto ten = loop_.delay(10);
  run_frames(50);
  EXPECT_FALSE(zero.done());
  EXPECT_FALSE(ten.done());
  EXPECT_EQ(loop_.game_time(), 0.0);
  EXPECT_FLOAT_EQ(loop_.realtime_since_startup(), 50.0f / 64.0f);

  loop_.set_time_scale(1.0f);
  run_frames(1);
  EXPECT_TRUE(zero.done());
  EXPECT_TRUE(ten.done());
}

TEST_F(FrameLoopTest, DelayCountsScaledGameTime) {
  loop_.set_time_scale(0.5f);
  auto delay = loop_.delay(1000);
  run_frames(127);
  EXPECT_FALSE(delay.done());
  run_frames(1);
  EXPECT_TRUE(delay.done());
  EXPECT_DOUBLE_EQ(loop_.game_time(), 1.0);
}

TEST_F(FrameLoopTest, DelayOfUnevenFramesEndsOnTheFrameThatReachesIt) {
  // 0.1 s frames do not add up exactly in binary; ten of them still make a second.
  auto delay = loop_.delay(1000);
  run_frames(9, 0.1);
  EXPECT_FALSE(delay.done());
  run_frames(1, 0.1);
  EXPECT_TRUE(delay.done());
}

TEST_F(FrameLoopTest, NegativeDelayFailsWithArgumentOutOfRange) {
  auto delay = loop_.delay(-1);
  ASSERT_TRUE(delay.done());
  EXPECT_THROW(delay.result(), engine::ArgumentOutOfRangeError);
}

TEST_F(FrameLoopTest, WaitUntilFirstTestsInTheNextUpdatePhase) {
  int calls = 0;
  auto wait = loop_.wait_until([&] {
    note("predicate");
    ++calls;
    return true;
  });
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(wait.done());
  run_frames(1);
  EXPECT_TRUE(wait.done());
  EXPECT_EQ(trace_, (Trace{"update 1", "predicate 1", "gui 1"}));
}

TEST_F(FrameLoopTest, WaitUntilStartedInAnUpdatePhaseIsFirstTestedInTheNextFrame) {
  engine::Task<void> wait;
  in_next_update([&] { wait = loop_.wait_until([&] { note("predicate"); return true; }); });
  run_frames(1);
  EXPECT_FALSE(wait.done());
  run_frames(1);
  EXPECT_TRUE(wait.done());
  EXPECT_EQ(trace_, (Trace{"update 1", "gui 1", "update 2", "predicate 2", "gui 2"}));
}

TEST_F(FrameLoopTest, WaitUntilTestsOncePerFrameUntilItHolds) {
  int calls = 0;
  auto wait = loop_.wait_until([&] { return ++calls == 3; });
  run_frames(2);
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(wait.done());
  run_frames(1);
  EXPECT_TRUE(wait.done());
  run_frames(3);
  EXPECT_EQ(calls, 3);
}

TEST_F(FrameLoopTest, WaitsResumeInRegistrationOrder) {
  std::vector<engine::Task<void>> waits;
  for (const char* name : {"a", "b", "c"}) {
    waits.push_back(loop_.wait_until([this, name] { note(name); return true; }));
  }
  run_frames(1);
  EXPECT_EQ(trace_, (Trace{"update 1", "a 1", "b 1", "c 1", "gui 1"}));
}

TEST_F(FrameLoopTest, PredicateThatThrowsFailsTheWait) {
  auto wait = loop_.wait_until([]() -> bool { throw std::logic_error("no condition"); });
  run_frames(1);
  ASSERT_TRUE(wait.done());
  try {
    wait.result();
    FAIL() << "the wait did not fail";
  } catch (const std::logic_error& failure) {
    EXPECT_STREQ(failure.what(), "no condition");
  }
}

engine::Task<void> noted_wait(std::function<void(const std::string&)> note, engine::FrameLoop& loop,
                              bool end_of_frame) {
  note("before");
  if (end_of_frame) {
    co_await loop.end_of_frame();
  } else {
    co_await loop.next_frame();
  }
  note("after");
}

struct AwaiterCase {
  bool end_of_frame;
  bool from_update;
  Trace trace;
};

TEST(FrameLoop, NextFrameAndEndOfFrameResumeWhereTheyShould) {
  const AwaiterCase cases[] = {
      {false, false, {"before 0", "update 1", "after 1", "gui 1"}},
      {false, true, {"update 1", "before 1", "gui 1", "update 2", "after 2", "gui 2"}},
      {true, false, {"before 0", "update 1", "gui 1", "after 1"}},
      {true, true, {"update 1", "before 1", "gui 1", "after 1"}},
  };
  for (const auto& c : cases) {
    engine::ManualClock clock;
    engine::Log log;
    engine::FrameLoop loop(clock, log);
    Trace trace;
    auto note = [&](const std::string& what) { trace.push_back(what + " " + std::to_string(loop.frame_count())); };
    engine::Task<void> body;
    loop.set_update_hook([&] {
      note("update");
      if (c.from_update && !body.valid()) body = noted_wait(note, loop, c.end_of_frame);
    });
    loop.set_gui_hook([&] { note("gui"); });
    if (!c.from_update) body = noted_wait(note, loop, c.end_of_frame);
    while (trace.size() < c.trace.size()) loop.tick();
    EXPECT_TRUE(body.done());
    EXPECT_EQ(trace, c.trace) << "end of frame: " << c.end_of_frame << ", from the update phase: " << c.from_update;
  }
}

TEST_F(FrameLoopTest, WhenCanTestAtOnce) {
  auto ready_now = [this]() -> engine::Task<void> { co_await loop_.when([] { return true; }, true); };
  auto task = ready_now();
  EXPECT_TRUE(task.done());
}

TEST_F(FrameLoopTest, PostedWorkRunsOnTheMainThreadBeforeTheUpdatePhase) {
  std::thread::id ran_on;
  std::thread poster([&] {
    loop_.post([&] {
      ran_on = std::this_thread::get_id();
      note("posted");
    });
  });
  poster.join();
  run_frames(1);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(trace_, (Trace{"posted 1", "update 1", "gui 1"}));
}

TEST_F(FrameLoopTest, FailureOfPostedWorkIsLoggedAndTheFrameGoesOn) {
  loop_.post([] { throw std::runtime_error("lost delivery"); });
  run_frames(1);
  ASSERT_EQ(capture_->lines().size(), 1u);
  EXPECT_EQ(capture_->lines()[0].level, engine::LogLevel::Exception);
  EXPECT_EQ(capture_->lines()[0].text, "Unhandled exception: lost delivery");
  EXPECT_EQ(trace_, (Trace{"update 1", "gui 1"}));
}

// Sets its flag when the body's frame is unwound.
struct UnwindFlag {
  bool& unwound;
  ~UnwindFlag() { unwound = true; }
};

engine::Task<void> wait_on(engine::FrameLoop& loop, int kind, bool& unwound, bool& cancelled) {
  UnwindFlag flag{unwound};
  try {
    switch (kind) {
      case 0: co_await loop.wait_until([] { return false; }); break;
      case 1: co_await loop.delay(1'000'000); break;
      case 2: co_await loop.end_of_frame(); break;
      default: co_await loop.next_frame(); break;
    }
  } catch (const engine::CancelledError&) {
    cancelled = true;
    throw;
  }
}

engine::Task<void> wait_again_after_cancel(engine::FrameLoop& loop, int& cancels) {
  for (int i = 0; i < 3; ++i) {
    try {
      co_await loop.wait_until([] { return false; });
    } catch (const engine::CancelledError&) {
      ++cancels;
    }
  }
}

TEST_F(FrameLoopTest, ShutdownFailsPendingWaitsSoThatBodiesUnwind) {
  bool unwound[4] = {};
  bool cancelled[4] = {};
  std::vector<engine::Task<void>> bodies;
  for (int kind = 0; kind < 4; ++kind) bodies.push_back(wait_on(loop_, kind, unwound[kind], cancelled[kind]));
  int cancels = 0;
  auto stubborn = wait_again_after_cancel(loop_, cancels);
  EXPECT_EQ(loop_.pending_waits(), 5u);
  loop_.shutdown();
  for (int kind = 0; kind < 4; ++kind) {
    EXPECT_TRUE(bodies[kind].done()) << kind;
    EXPECT_TRUE(cancelled[kind]) << kind;
    EXPECT_TRUE(unwound[kind]) << kind;
  }
  EXPECT_TRUE(stubborn.done());
  EXPECT_EQ(cancels, 3);
  EXPECT_EQ(loop_.pending_waits(), 0u);

  bool late_unwound = false;
  bool late_cancelled = false;
  auto late = wait_on(loop_, 0, late_unwound, late_cancelled);
  EXPECT_TRUE(late.done());
  EXPECT_TRUE(late_cancelled);
  const auto frames = frame();
  run_frames(1);
  EXPECT_EQ(frame(), frames);
}

TEST_F(FrameLoopTest, ShutdownHandsOverWaitsPostedFromOtherThreads) {
  bool unwound = false;
  bool cancelled = false;
  engine::Task<void> body;
  std::thread starter([&] { body = wait_on(loop_, 0, unwound, cancelled); });
  starter.join();
  EXPECT_FALSE(body.done());
  loop_.shutdown();
  EXPECT_TRUE(body.done());
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(unwound);
}

TEST_F(FrameLoopTest, TickRefusesToRunInsideAFrameOrOffTheMainThread) {
  in_next_update([this] { EXPECT_THROW(loop_.tick(), engine::Error); });
  run_frames(1);
  std::thread other([this] { EXPECT_THROW(loop_.tick(), engine::Error); });
  other.join();
  EXPECT_EQ(frame(), 1u);
}

}  // namespace
