#pragma once
// A frame loop of its own, without a player, whose phases leave a trace:
// tests see in which frame and phase each step of a body ran.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/clock.h"
#include "engine/frame_loop.h"
#include "engine/log.h"

namespace halvo::testing {

class FrameLoopTest : public ::testing::Test {
 protected:
  FrameLoopTest();
  // Bodies still waiting unwind while the trace is still there.
  ~FrameLoopTest() override { loop_.shutdown(); }

  // Advances the clock by dt seconds, then runs one frame; n times.
  void run_frames(int n, double dt = 1.0 / 64.0);
  // Runs the action in the update phase of the next frame (before the waits).
  void in_next_update(std::function<void()> action);
  // Appends "<what> <frame>" to the trace.
  void note(const std::string& what);
  std::uint64_t frame() const { return loop_.frame_count(); }

  engine::ManualClock clock_;
  std::shared_ptr<engine::CaptureSink> capture_ = std::make_shared<engine::CaptureSink>();
  engine::Log log_;
  engine::FrameLoop loop_{clock_, log_};
  // "update <n>" and "gui <n>" for every frame, with the tests' own notes between.
  std::vector<std::string> trace_;

 private:
  std::vector<std::function<void()>> update_actions_;
};

}  // namespace halvo::testing
