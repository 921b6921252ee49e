#include "frame_loop_fixture.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/routine.h"

namespace {

using halvo::testing::FrameLoopTest;
using Trace = std::vector<std::string>;
using Note = std::function<void(const std::string&)>;

engine::Yielded next_frame() { return nullptr; }
engine::Yielded seconds(float value) { return std::make_shared<engine::WaitForSeconds>(value); }
engine::Yielded end_of_frame() { return std::make_shared<engine::WaitForEndOfFrame>(); }

// Notes "step" before its first yield and after each one.
engine::Routine stepper(Note note, std::vector<engine::Yielded> yields) {
  note("step");
  for (auto& yielded : yields) {
    co_yield yielded;
    note("step");
  }
}

class RoutineTest : public FrameLoopTest {
 protected:
  Note noter() {
    return [this](const std::string& what) { note(what); };
  }
  engine::FrameLoop::RoutineId start(std::vector<engine::Yielded> yields) {
    return loop_.start_routine(stepper(noter(), std::move(yields)));
  }
};

TEST_F(RoutineTest, FirstStepRunsAtOnceAndNextFrameYieldsRunAfterTheWaits) {
  auto wait = loop_.wait_until([this] { note("wait"); return false; });
  start({next_frame(), next_frame()});
  EXPECT_EQ(trace_, (Trace{"step 0"}));
  run_frames(3);
  EXPECT_EQ(trace_, (Trace{"step 0", "update 1", "wait 1", "step 1", "gui 1", "update 2", "wait 2", "step 2",
                           "gui 2", "update 3", "wait 3", "gui 3"}));
  EXPECT_EQ(loop_.running_routines(), 0u);
}

struct SecondsCase {
  float seconds;
  float time_scale;
  int frames;  // at 1/64 s a frame
};

TEST_F(RoutineTest, WaitForSecondsCountsGameTime) {
  const SecondsCase cases[] = {{1.0f, 1.0f, 64}, {1.0f, 0.5f, 128}, {0.0f, 1.0f, 1}, {0.01f, 1.0f, 1}};
  auto steps = [this] {
    return std::count_if(trace_.begin(), trace_.end(), [](const std::string& line) { return line.starts_with("step"); });
  };
  for (const auto& c : cases) {
    loop_.set_time_scale(c.time_scale);
    trace_.clear();
    const auto started = frame();
    start({seconds(c.seconds)});
    run_frames(c.frames - 1);
    EXPECT_EQ(steps(), 1) << c.seconds << " s at " << c.time_scale;
    run_frames(1);
    EXPECT_EQ(steps(), 2) << c.seconds << " s at " << c.time_scale;
    EXPECT_EQ(trace_[trace_.size() - 2], "step " + std::to_string(started + c.frames));
  }
}

TEST_F(RoutineTest, EndOfFrameYieldRunsAfterTheGuiPassOfTheCurrentFrame) {
  in_next_update([this] { start({end_of_frame(), end_of_frame()}); });
  run_frames(2);
  EXPECT_EQ(trace_, (Trace{"update 1", "step 1", "gui 1", "step 1", "update 2", "gui 2", "step 2"}));
}

TEST_F(RoutineTest, EndOfFrameYieldBetweenFramesRunsAtTheEndOfTheNextFrame) {
  start({end_of_frame()});
  run_frames(1);
  EXPECT_EQ(trace_, (Trace{"step 0", "update 1", "gui 1", "step 1"}));
}

TEST_F(RoutineTest, ResetIsNotSupportedAndDisposeDoesNothing) {
  Trace steps;
  auto routine = stepper([&](const std::string& what) { steps.push_back(what); }, {seconds(2.0f)});
  EXPECT_TRUE(routine.move_next());
  auto* wait = dynamic_cast<const engine::WaitForSeconds*>(routine.current().get());
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(wait->seconds(), 2.0f);
  EXPECT_THROW(routine.reset(), engine::NotSupportedError);
  routine.dispose();
  EXPECT_FALSE(routine.move_next());
  EXPECT_TRUE(routine.done());
  EXPECT_EQ(steps, (Trace{"step", "step"}));
}

TEST_F(RoutineTest, RoutineIsLazyUntilItIsStepped) {
  Trace steps;
  auto routine = stepper([&](const std::string& what) { steps.push_back(what); }, {});
  EXPECT_TRUE(steps.empty());
  EXPECT_FALSE(routine.move_next());
  EXPECT_EQ(steps, (Trace{"step"}));
}

engine::Routine failing_after_a_frame(Note note) {
  note("step");
  co_yield nullptr;
  throw std::runtime_error("the routine broke");
}

TEST_F(RoutineTest, FailureIsLoggedAndStopsOnlyThatRoutine) {
  loop_.start_routine(failing_after_a_frame(noter()));
  start({next_frame(), next_frame()});
  run_frames(3);
  ASSERT_EQ(capture_->lines().size(), 1u);
  EXPECT_EQ(capture_->lines()[0].level, engine::LogLevel::Exception);
  EXPECT_EQ(capture_->lines()[0].text, "Unhandled exception: the routine broke");
  EXPECT_EQ(trace_, (Trace{"step 0", "step 0", "update 1", "step 1", "gui 1", "update 2", "step 2", "gui 2",
                           "update 3", "gui 3"}));
}

engine::Routine stops_itself(Note note, engine::FrameLoop& loop, engine::FrameLoop::RoutineId& self) {
  for (;;) {
    co_yield nullptr;
    note("step");
    loop.stop_routine(self);
  }
}

TEST_F(RoutineTest, StoppedRoutinesAndRoutinesOfAGoneOwnerRunNoMore) {
  auto stopped = start({next_frame(), next_frame(), next_frame()});
  bool owner_alive = true;
  loop_.start_routine(stepper(noter(), {next_frame(), next_frame(), next_frame()}), [&] { return owner_alive; });
  engine::FrameLoop::RoutineId self = 0;
  self = loop_.start_routine(stops_itself(noter(), loop_, self));
  trace_.clear();
  loop_.stop_routine(stopped);
  run_frames(1);
  owner_alive = false;
  run_frames(2);
  EXPECT_EQ(trace_, (Trace{"update 1", "step 1", "step 1", "gui 1", "update 2", "gui 2", "update 3", "gui 3"}));
  EXPECT_EQ(loop_.running_routines(), 0u);
}

}  // namespace
