/*
 * Drives a frame loop by hand, with hooks that note each update and gui phase in the trace and run
 * the queued actions.
 */
#include "frame_loop_fixture.h"

namespace halvo::testing {

FrameLoopTest::FrameLoopTest() {
  log_.add_sink(capture_);
  loop_.set_update_hook([this] {
    note("update");
    std::vector<std::function<void()>> actions;
    // An action may queue another: it lands in the emptied member, runs one frame later and leaves
    // this iteration undisturbed.
    actions.swap(update_actions_);
    for (auto& action : actions) action();
  });
  loop_.set_gui_hook([this] { note("gui"); });
}

void FrameLoopTest::run_frames(int n, double dt) {
  for (int i = 0; i < n; ++i) {
    clock_.advance(dt);
    loop_.tick();
  }
}

void FrameLoopTest::in_next_update(std::function<void()> action) { update_actions_.push_back(std::move(action)); }

void FrameLoopTest::note(const std::string& what) { trace_.push_back(what + " " + std::to_string(frame())); }

}  // namespace halvo::testing
