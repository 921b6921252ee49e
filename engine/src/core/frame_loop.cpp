#include "engine/frame_loop.h"

#include <algorithm>
#include <optional>
#include <string>

#include "engine/clock.h"
#include "engine/errors.h"
#include "engine/log.h"

namespace engine {

namespace {

// Frame times are sums of clock differences; a rounding error must not cost
// a whole frame, so waits count as due this much early.
constexpr double kTimeToleranceSeconds = 1e-9;

// A body that keeps waiting after it was cancelled is cancelled this often
// before the loop gives up on it.
constexpr int kShutdownRounds = 1000;

void resume_outcome(FrameLoop::WaitOutcome& outcome) {
  if (outcome.cancelled) throw CancelledError();
  if (outcome.failure) std::rethrow_exception(outcome.failure);
}

}  // namespace

bool FrameLoop::WaitAwaiter::await_ready() {
  if (loop_->shut_down()) {
    outcome_.cancelled = true;
    return true;
  }
  // Off the main thread the wait always goes through the frame loop, so
  // that the waiting body resumes on the main thread.
  if (!test_now_ || !loop_->on_main_thread()) return false;
  try {
    return ready_();
  } catch (...) {
    outcome_.failure = std::current_exception();
    return true;
  }
}

bool FrameLoop::WaitAwaiter::await_suspend(std::coroutine_handle<> awaiting) {
  // The frame count belongs to the main thread; a wait from elsewhere is numbered when it is handed over.
  const std::uint64_t first_frame = loop_->on_main_thread() ? loop_->frame_count_ + 1 : 0;
  return loop_->register_wait(awaiting, std::move(ready_), &outcome_, first_frame);
}

void FrameLoop::WaitAwaiter::await_resume() { resume_outcome(outcome_); }

bool FrameLoop::EndOfFrameAwaiter::await_ready() {
  outcome_.cancelled = loop_->shut_down();
  return outcome_.cancelled;
}

bool FrameLoop::EndOfFrameAwaiter::await_suspend(std::coroutine_handle<> awaiting) {
  return loop_->register_end_of_frame(awaiting, &outcome_);
}

void FrameLoop::EndOfFrameAwaiter::await_resume() { resume_outcome(outcome_); }

FrameLoop::FrameLoop(Clock& clock, Log& log, std::thread::id main_thread)
    : clock_(clock), log_(log), main_thread_(main_thread), last_real_(clock.now()) {}

FrameLoop::~FrameLoop() { shutdown(); }

float FrameLoop::realtime_since_startup() const { return static_cast<float>(clock_.now()); }

void FrameLoop::tick() {
  if (!on_main_thread()) throw Error("the frame loop runs on the main thread only");
  if (in_frame_) throw Error("a frame cannot run inside another frame");
  if (shut_down()) return;
  in_frame_ = true;
  ++frame_count_;
  const double now = clock_.now();
  const double real_delta = std::max(0.0, now - last_real_);
  last_real_ = now;
  delta_time_ = real_delta * static_cast<double>(time_scale_);
  game_time_ += delta_time_;

  progressed_in_frame_ = run_posted();
  if (update_hook_) update_hook_();
  run_waits();
  run_routines(false);
  if (gui_hook_) gui_hook_();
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
  const double target = milliseconds / 1000.0 - kTimeToleranceSeconds;
  double elapsed = 0.0;
  co_await when(
      [this, &elapsed, target] {
        if (time_scale_ == 0.0f) return false;
        elapsed += delta_time_;
        return elapsed >= target;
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

bool FrameLoop::register_wait(std::coroutine_handle<> handle, std::function<bool()> ready, WaitOutcome* outcome,
                              std::uint64_t first_frame) {
  if (!on_main_thread()) {
    // Handed over in a delivery phase, which comes after the call: tested in
    // that same frame.
    post([this, handle, ready = std::move(ready), outcome]() mutable {
      if (!register_wait(handle, std::move(ready), outcome, frame_count_)) handle.resume();
    });
    return true;
  }
  if (shut_down()) {
    outcome->cancelled = true;
    return false;
  }
  waits_.push_back({handle, std::move(ready), first_frame, outcome});
  return true;
}

bool FrameLoop::register_end_of_frame(std::coroutine_handle<> handle, WaitOutcome* outcome) {
  if (!on_main_thread()) {
    post([this, handle, outcome] {
      if (!register_end_of_frame(handle, outcome)) handle.resume();
    });
    return true;
  }
  if (shut_down()) {
    outcome->cancelled = true;
    return false;
  }
  const std::uint64_t frame = (in_frame_ && !in_end_of_frame_) ? frame_count_ : frame_count_ + 1;
  end_of_frame_waits_.push_back({handle, frame, outcome});
  return true;
}

bool FrameLoop::run_posted() {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard lock(posted_mutex_);
    work.swap(posted_);
  }
  for (auto& item : work) {
    try {
      item();
    } catch (...) {
      log_unhandled(std::current_exception());
    }
  }
  return !work.empty();
}

void FrameLoop::run_waits() {
  // Waits added while this runs are at the back and are not yet due.
  const std::size_t count = waits_.size();
  for (std::size_t i = 0; i < count && !shut_down(); ++i) {
    PendingWait& wait = waits_[i];
    if (!wait.handle || wait.first_frame > frame_count_) continue;
    bool ready = false;
    try {
      ready = wait.ready();
    } catch (...) {
      wait.outcome->failure = std::current_exception();
      ready = true;
    }
    if (!ready) continue;
    std::coroutine_handle<> handle = std::exchange(wait.handle, {});
    wait.ready = nullptr;
    progressed_in_frame_ = true;
    handle.resume();
  }
  waits_.erase(std::remove_if(waits_.begin(), waits_.end(), [](const PendingWait& wait) { return !wait.handle; }),
               waits_.end());
}

void FrameLoop::run_end_of_frame_waits() {
  auto split = std::stable_partition(end_of_frame_waits_.begin(), end_of_frame_waits_.end(),
                                     [this](const PendingEndOfFrame& wait) { return wait.frame > frame_count_; });
  std::vector<PendingEndOfFrame> due(split, end_of_frame_waits_.end());
  end_of_frame_waits_.erase(split, end_of_frame_waits_.end());
  for (auto& wait : due) wait.handle.resume();
}

std::size_t FrameLoop::pending_waits() const { return waits_.size() + end_of_frame_waits_.size(); }

FrameLoop::RoutineId FrameLoop::start_routine(Routine routine, std::function<bool()> owner_alive) {
  auto running = std::make_unique<RunningRoutine>(RunningRoutine{
      next_routine_++, std::make_unique<Routine>(std::move(routine)), std::move(owner_alive), RoutineWait::NextFrame,
      0, 0.0});
  const RoutineId id = running->id;
  step_routine(*running);
  if (!running->stopped && !shut_down()) routines_.push_back(std::move(running));
  return id;
}

void FrameLoop::stop_routine(RoutineId id) {
  for (auto& running : routines_) {
    if (running->id == id) running->stopped = true;
  }
}

void FrameLoop::step_routine(RunningRoutine& running) {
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
    log_unhandled(std::current_exception());
    running.stopped = true;
    return;
  }
  schedule(running);
}

void FrameLoop::schedule(RunningRoutine& running) {
  const Yielded& current = running.routine->current();
  running.after_frame = frame_count_;
  if (auto* seconds = dynamic_cast<const WaitForSeconds*>(current.get())) {
    running.wait = RoutineWait::Seconds;
    running.resume_at = game_time_ + static_cast<double>(seconds->seconds()) - kTimeToleranceSeconds;
  } else if (dynamic_cast<const WaitForEndOfFrame*>(current.get())) {
    running.wait = RoutineWait::EndOfFrame;
    // The end of this frame, unless this frame's end is already running or over.
    if (in_frame_ && !in_end_of_frame_) running.after_frame = frame_count_ - 1;
  } else {
    running.wait = RoutineWait::NextFrame;
  }
}

void FrameLoop::run_routines(bool end_of_frame) {
  // Routines started while this runs are at the back and are not yet due.
  const std::size_t count = routines_.size();
  for (std::size_t i = 0; i < count; ++i) {
    RunningRoutine& running = *routines_[i];
    if (running.stopped || running.after_frame >= frame_count_) continue;
    const bool due = end_of_frame ? running.wait == RoutineWait::EndOfFrame
                                  : (running.wait == RoutineWait::NextFrame ||
                                     (running.wait == RoutineWait::Seconds && game_time_ >= running.resume_at));
    if (due) step_routine(running);
  }
  std::erase_if(routines_, [](const std::unique_ptr<RunningRoutine>& running) { return running->stopped; });
}

void FrameLoop::log_unhandled(std::exception_ptr failure) {
  if (std::optional<std::string> text = detail::unhandled_text(failure)) log_.exception(*text);
}

void FrameLoop::shutdown() {
  shut_down_.store(true, std::memory_order_release);
  for (auto& running : routines_) running->stopped = true;
  // Inside a frame the routine being stepped may be the caller; run_routines drops them.
  if (!in_frame_) routines_.clear();
  // Posted work may hand over waits, and a cancelled body may catch the
  // failure and wait again: repeat until nothing is left.
  for (int round = 0; round < kShutdownRounds; ++round) {
    const bool ran_work = run_posted();
    std::deque<PendingWait> waits;
    waits.swap(waits_);
    std::vector<PendingEndOfFrame> end_waits;
    end_waits.swap(end_of_frame_waits_);
    if (!ran_work && waits.empty() && end_waits.empty()) return;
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
