/*
 * Runs the shortest coroutine round trip: a task waiting for one frame is pending until
 * run_frames(1), then holds 2 + 3 = 5.
 */
#include "player_fixture.h"

#include "engine/frame_loop.h"

namespace {

using halvo::testing::PlayerTest;

engine::Task<int> add_after_a_frame(engine::FrameLoop& loop, int a, int b) {
  co_await loop.next_frame();
  co_return a + b;
}

TEST_F(PlayerTest, TaskEndsAfterItsWait) {
  auto task = add_after_a_frame(player().loop(), 2, 3);
  EXPECT_FALSE(task.done());
  run_frames(1);
  ASSERT_TRUE(task.done());
  EXPECT_EQ(task.result(), 5);
}

}  // namespace
