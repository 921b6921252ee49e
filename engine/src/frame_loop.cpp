/*
 * Runs coroutines, routines and posted work from one tick per frame. A coroutine suspends through
 * an awaiter that registers its handle and a pointer to its outcome; the loop fills in the outcome
 * and resumes the handle, and await_resume then returns or throws. Routines are stepped instead,
 * and what each one yields decides when it is next due. Registrations from other threads are
 * posted to the main thread, so only the posted list has a lock. After shutdown, ticks do nothing
 * and new waits are cancelled at once.
 */
#include "engine/frame_loop.h"

#include <algorithm>
#include <string>

#include "engine/clock.h"
#include "engine/errors.h"
#include "engine/log.h"

namespace engine {

namespace {

// With neither field set, the await simply returns.
void resume_outcome(FrameLoop::WaitOutcome& outcome) {
  if (outcome.cancelled) throw CancelledError();
  if (outcome.failure) std::rethrow_exception(outcome.failure);
}

std::string describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return "a failure that is no std::exception";
  }
}

}  // namespace

bool FrameLoop::WaitAwaiter::await_ready() {
  // Returning true skips the suspension, and await_resume throws CancelledError straight away.
  if (loop_->shut_down_) {
    outcome_.cancelled = true;
    return true;
  }
  if (!test_now_) return false;
  try {
    return ready_();
  } catch (...) {
    outcome_.failure = std::current_exception();
    return true;
  }
}

void FrameLoop::WaitAwaiter::await_suspend(std::coroutine_handle<> awaiting) {
  // The outcome lives in the awaiter, inside the suspended coroutine's frame. Registering may
  // resume the coroutine at once, so nothing here may touch the awaiter after this call.
  loop_->register_wait(awaiting, std::move(ready_), &outcome_);
}

void FrameLoop::WaitAwaiter::await_resume() { resume_outcome(outcome_); }

void FrameLoop::EndOfFrameAwaiter::await_suspend(std::coroutine_handle<> awaiting) {
  loop_->register_end_of_frame(awaiting, &outcome_);
}

void FrameLoop::EndOfFrameAwaiter::await_resume() { resume_outcome(outcome_); }

FrameLoop::FrameLoop(Clock& clock, Log& log, std::thread::id main_thread)
    : clock_(clock), log_(log), main_thread_(main_thread), last_real_(clock.now()) {}

FrameLoop::~FrameLoop() { shutdown(); }

float FrameLoop::realtime_since_startup() const { return static_cast<float>(clock_.now()); }

void FrameLoop::tick() {
  if (shut_down_) return;
  in_frame_ = true;
  ++frame_count_;
  const double now = clock_.now();
  // A clock that steps back gives a delta of zero, so game time does not run backwards through it.
  const double real_delta = std::max(0.0, now - last_real_);
  last_real_ = now;
  delta_time_ = real_delta * static_cast<double>(time_scale_);
  game_time_ += delta_time_;

  // Posted work comes first, so a wait handed over from another thread is registered before this
  // frame's waits are tested.
  run_posted();
  if (update_hook_) update_hook_();
  run_waits();
  run_routines(false);
  if (gui_hook_) gui_hook_();
  // Set before the end-of-frame work, so that a request for the end of the frame made from within
  // it means the next frame.
  in_end_of_frame_ = true;
  run_routines(true);
  run_end_of_frame_waits();
  in_end_of_frame_ = false;
  in_frame_ = false;
}

Task<void> FrameLoop::delay(int milliseconds) {
  if (milliseconds < 0) {
    throw ArgumentOutOfRangeError("a delay cannot be negative: " + std::to_string(milliseconds) + " ms");
  }
  double elapsed_ms = 0.0;
  co_await when(
      [this, &elapsed_ms, milliseconds] {
        // While the game is paused even a delay of 0 ms must not end, though 0 >= 0 would hold
        // below.
        if (time_scale_ == 0.0f) return false;
        // Counts scaled game time. A 50 ms delay with frames of 20 ms reaches 20, 40 and then 60,
        // and ends on the third.
        elapsed_ms += delta_time_ * 1000.0;
        return elapsed_ms >= static_cast<double>(milliseconds);
      },
      false);
}

Task<void> FrameLoop::wait_until(std::function<bool()> predicate) {
  co_await when(std::move(predicate), false);
}

void FrameLoop::post(std::function<void()> work) {
  std::lock_guard lock(posted_mutex_);
  posted_.push_back(std::move(work));
}

void FrameLoop::register_wait(std::coroutine_handle<> handle, std::function<bool()> ready, WaitOutcome* outcome) {
  if (!on_main_thread()) {
    post([this, handle, ready = std::move(ready), outcome]() mutable {
      register_wait(handle, std::move(ready), outcome);
    });
    return;
  }
  // No later tick would resume this handle, so the coroutine is resumed now to unwind.
  if (shut_down_) {
    outcome->cancelled = true;
    handle.resume();
    return;
  }
  // A wait registered during frame 7 is first tested in frame 8, even if this frame's waits have
  // yet to run.
  waits_.push_back({handle, std::move(ready), frame_count_ + 1, outcome});
}

void FrameLoop::register_end_of_frame(std::coroutine_handle<> handle, WaitOutcome* outcome) {
  if (!on_main_thread()) {
    post([this, handle, outcome] { register_end_of_frame(handle, outcome); });
    return;
  }
  if (shut_down_) {
    outcome->cancelled = true;
    handle.resume();
    return;
  }
  // Asked for in frame 7 before its end phase, the wait is due in frame 7; during that phase or
  // between ticks it is due in frame 8.
  const std::uint64_t frame = (in_frame_ && !in_end_of_frame_) ? frame_count_ : frame_count_ + 1;
  end_of_frame_waits_.push_back({handle, frame, outcome});
}

void FrameLoop::run_posted() {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard lock(posted_mutex_);
    // The swap lets the items run without the lock, so they may post again; what they post runs in
    // the next tick.
    work.swap(posted_);
  }
  for (auto& item : work) {
    try {
      item();
    } catch (...) {
      log_.exception("Unhandled exception: " + describe(std::current_exception()));
    }
  }
}

void FrameLoop::run_waits() {
  // Waits added while this runs are at the back and are not yet due.
  const std::size_t count = waits_.size();
  for (std::size_t i = 0; i < count; ++i) {
    // Slots are reached by index because a resumed coroutine may add waits and make the vector
    // reallocate.
    if (!waits_[i].handle || waits_[i].first_frame > frame_count_) continue;
    bool ready = false;
    try {
      ready = waits_[i].ready();
    } catch (...) {
      // The predicate's exception goes to the waiting coroutine, where await_resume rethrows it.
      waits_[i].outcome->failure = std::current_exception();
      ready = true;
    }
    if (!ready) continue;
    // Emptied before resuming, which marks the slot as done for the sweep below. The outcome must
    // not be used after the resume, since its coroutine frame may be gone.
    std::coroutine_handle<> handle = std::exchange(waits_[i].handle, {});
    waits_[i].ready = nullptr;
    handle.resume();
  }
  waits_.erase(std::remove_if(waits_.begin(), waits_.end(), [](const PendingWait& wait) { return !wait.handle; }),
               waits_.end());
}

void FrameLoop::run_end_of_frame_waits() {
  std::vector<PendingEndOfFrame> due;
  // Waits for later frames move to the front and due ones to the back, each group in its order of
  // registration.
  auto split = std::stable_partition(end_of_frame_waits_.begin(), end_of_frame_waits_.end(),
                                     [this](const PendingEndOfFrame& wait) { return wait.frame > frame_count_; });
  due.assign(split, end_of_frame_waits_.end());
  end_of_frame_waits_.erase(split, end_of_frame_waits_.end());
  for (auto& wait : due) wait.handle.resume();
}

std::size_t FrameLoop::pending_waits() const { return waits_.size() + end_of_frame_waits_.size(); }

FrameLoop::RoutineId FrameLoop::start_routine(Routine routine, std::function<bool()> owner_alive) {
  RunningRoutine running{next_routine_++, std::make_unique<Routine>(std::move(routine)), std::move(owner_alive),
                         RoutineWait::NextFrame, 0, 0.0};
  const RoutineId id = running.id;
  // The first step runs inside this call, so a routine that ends in it never enters the list, yet
  // its id is still returned.
  step_routine(running);
  if (!running.stopped && !shut_down_) routines_.push_back(std::move(running));
  return id;
}

void FrameLoop::stop_routine(RoutineId id) {
  for (auto& running : routines_) {
    if (running.id == id) running.stopped = true;
  }
}

void FrameLoop::step_routine(RunningRoutine& running) {
  // An empty owner_alive means that the routine depends on no owner.
  if (running.owner_alive && !running.owner_alive()) {
    running.stopped = true;
    return;
  }
  try {
    if (!running.routine->move_next()) {
      running.stopped = true;
      return;
    }
  } catch (...) {
    log_.exception("Unhandled exception: " + describe(std::current_exception()));
    running.stopped = true;
    return;
  }
  schedule(running);
}

void FrameLoop::schedule(RunningRoutine& running) {
  const Yielded& current = running.routine->current();
  if (auto* seconds = dynamic_cast<const WaitForSeconds*>(current.get())) {
    running.wait = RoutineWait::Seconds;
    running.after_frame = frame_count_;
    // Measured in game time, so the time scale applies: at 10.0, a wait of 1.5 seconds is due in
    // the first later frame that reaches 11.5.
    running.resume_at = game_time_ + static_cast<double>(seconds->seconds());
  } else if (dynamic_cast<const WaitForEndOfFrame*>(current.get())) {
    // run_routines skips a routine whose after_frame is not below the current frame. In frame 7 a
    // value of 6 lets it run at this frame's end, while 7 puts it off to frame 8.
    running.wait = RoutineWait::EndOfFrame;
    // The end of this frame, unless this frame's end is already running or over.
    running.after_frame = (in_frame_ && !in_end_of_frame_) ? frame_count_ - 1 : frame_count_;
  } else {
    running.wait = RoutineWait::NextFrame;
    running.after_frame = frame_count_;
  }
}

void FrameLoop::run_routines(bool end_of_frame) {
  const std::size_t count = routines_.size();
  for (std::size_t i = 0; i < count; ++i) {
    RunningRoutine& running = routines_[i];
    if (running.stopped || running.after_frame >= frame_count_) continue;
    const bool due = end_of_frame ? running.wait == RoutineWait::EndOfFrame
                                  : (running.wait == RoutineWait::NextFrame ||
                                     (running.wait == RoutineWait::Seconds && game_time_ >= running.resume_at));
    if (!due) continue;
    // Stepping may start routines and grow the list; work on the moved-out slot.
    RunningRoutine moved = std::move(routines_[i]);
    step_routine(moved);
    routines_[i] = std::move(moved);
  }
  routines_.erase(std::remove_if(routines_.begin(), routines_.end(),
                                 [](const RunningRoutine& running) { return running.stopped; }),
                  routines_.end());
}

void FrameLoop::shutdown() {
  // Set first, so that a body which waits again while it unwinds is cancelled at once. The player
  // calls shutdown twice, before and after its workers stop, to clear what they posted in between.
  shut_down_ = true;
  routines_.clear();
  {
    std::lock_guard lock(posted_mutex_);
    posted_.clear();
  }
  // A cancelled body may catch the failure and wait again; it is cancelled
  // again, until nothing is left.
  for (int round = 0; round < 1000 && (!waits_.empty() || !end_of_frame_waits_.empty()); ++round) {
    std::vector<PendingWait> waits;
    // Resuming may register more waits, so the round walks swapped-out lists.
    waits.swap(waits_);
    std::vector<PendingEndOfFrame> end_waits;
    end_waits.swap(end_of_frame_waits_);
    for (auto& wait : waits) {
      if (!wait.handle) continue;
      wait.outcome->cancelled = true;
      wait.handle.resume();
    }
    for (auto& wait : end_waits) {
      wait.outcome->cancelled = true;
      wait.handle.resume();
    }
  }
}

}  // namespace engine
