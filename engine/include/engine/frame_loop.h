#pragma once
// The frame loop. One tick() is one frame, in this order:
//   1. time: real time from the clock, game time advanced by the real delta
//      times the time scale;
//   2. delivery: work posted to the main thread (finished requests, archive
//      operations, waits registered from other threads);
//   3. update: the update hook (components' start and per-frame callbacks),
//      then the frame-loop waits in registration order;
//   4. routines: per-frame routines whose next-frame or wait-seconds yield is due;
//   5. GUI: the GUI hook;
//   6. end of frame: routines and waits that asked for the end of this frame.
// A wait registered in frame N is first tested in frame N + 1; one registered
// on another thread is handed over in the delivery phase and first tested in
// that frame's update phase. Every continuation runs on the main thread.

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/routine.h"
#include "engine/task.h"

namespace engine {

class Clock;
class Log;

class FrameLoop {
 public:
  using RoutineId = std::uint64_t;

  // Outcome slot of one suspended wait.
  struct WaitOutcome {
    std::exception_ptr failure;
    bool cancelled = false;
  };

  // Awaits a condition tested once per frame in the update phase, from the
  // next frame on (or at once when test_now is set and this is the main
  // thread). A condition that throws fails the wait with its exception.
  class WaitAwaiter {
   public:
    WaitAwaiter(FrameLoop& loop, std::function<bool()> ready, bool test_now)
        : loop_(&loop), ready_(std::move(ready)), test_now_(test_now) {}
    bool await_ready();
    bool await_suspend(std::coroutine_handle<> awaiting);
    void await_resume();

   private:
    FrameLoop* loop_;
    std::function<bool()> ready_;
    bool test_now_;
    WaitOutcome outcome_;
  };

  // Awaits the end of the current frame (of the next one when called
  // between frames or during the end-of-frame phase).
  class EndOfFrameAwaiter {
   public:
    explicit EndOfFrameAwaiter(FrameLoop& loop) : loop_(&loop) {}
    bool await_ready();
    bool await_suspend(std::coroutine_handle<> awaiting);
    void await_resume();

   private:
    FrameLoop* loop_;
    WaitOutcome outcome_;
  };

  FrameLoop(Clock& clock, Log& log, std::thread::id main_thread = std::this_thread::get_id());
  ~FrameLoop();
  FrameLoop(const FrameLoop&) = delete;
  FrameLoop& operator=(const FrameLoop&) = delete;

  // One frame; main thread only, never from within a frame.
  void tick();

  void set_update_hook(std::function<void()> hook) { update_hook_ = std::move(hook); }
  void set_gui_hook(std::function<void()> hook) { gui_hook_ = std::move(hook); }

  // Number of the frame being run (or last run); 0 before the first tick.
  std::uint64_t frame_count() const { return frame_count_; }
  // Whether that frame handed posted work over or ended a frame-loop wait:
  // whether anything that waited went on in it.
  bool progressed_in_frame() const { return progressed_in_frame_; }
  bool in_frame() const { return in_frame_; }
  float time_scale() const { return time_scale_; }
  void set_time_scale(float scale) { time_scale_ = scale; }
  // Game seconds added by this frame.
  double delta_time() const { return delta_time_; }
  double game_time() const { return game_time_; }
  // Real seconds since start-up, single precision as deadlines use it.
  float realtime_since_startup() const;

  // Milliseconds of game time; never ends in the frame it started, nor while
  // the time scale is 0. A negative count fails the task with an
  // argument-out-of-range error. Any thread; it resumes on the main thread.
  Task<void> delay(int milliseconds);
  // First tests the predicate in the update phase of the next frame.
  Task<void> wait_until(std::function<bool()> predicate);
  WaitAwaiter next_frame() { return WaitAwaiter(*this, [] { return true; }, false); }
  WaitAwaiter when(std::function<bool()> ready, bool test_now) {
    return WaitAwaiter(*this, std::move(ready), test_now);
  }
  EndOfFrameAwaiter end_of_frame() { return EndOfFrameAwaiter(*this); }

  // Runs work on the main thread in the delivery phase of the next frame. Any
  // thread. After shutdown the work runs while the loop winds down.
  void post(std::function<void()> work);
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Runs the routine's first step at once, then steps it as its yields ask.
  // A routine stops when it ends, fails (logged as an unhandled exception),
  // is stopped, or when owner_alive says its owner is gone. Main thread.
  RoutineId start_routine(Routine routine, std::function<bool()> owner_alive = {});
  void stop_routine(RoutineId id);
  std::size_t running_routines() const { return routines_.size(); }

  std::size_t pending_waits() const;

  // Runs the posted work and fails every pending wait with CancelledError
  // until nothing is left, and fails new waits at once; stops every routine.
  void shutdown();
  bool shut_down() const { return shut_down_.load(std::memory_order_acquire); }

 private:
  struct PendingWait {
    std::coroutine_handle<> handle;
    std::function<bool()> ready;
    std::uint64_t first_frame;
    WaitOutcome* outcome;
  };
  struct PendingEndOfFrame {
    std::coroutine_handle<> handle;
    std::uint64_t frame;
    WaitOutcome* outcome;
  };
  enum class RoutineWait { NextFrame, Seconds, EndOfFrame };
  struct RunningRoutine {
    RoutineId id;
    std::unique_ptr<Routine> routine;
    std::function<bool()> owner_alive;
    RoutineWait wait;
    std::uint64_t after_frame;
    double resume_at;
    bool stopped = false;
  };

  // False when the wait ends at once (the loop has shut down).
  bool register_wait(std::coroutine_handle<> handle, std::function<bool()> ready, WaitOutcome* outcome,
                     std::uint64_t first_frame);
  bool register_end_of_frame(std::coroutine_handle<> handle, WaitOutcome* outcome);
  bool run_posted();
  void run_waits();
  void run_routines(bool end_of_frame);
  void run_end_of_frame_waits();
  void step_routine(RunningRoutine& running);
  void schedule(RunningRoutine& running);
  void log_unhandled(std::exception_ptr failure);

  Clock& clock_;
  Log& log_;
  std::thread::id main_thread_;
  std::function<void()> update_hook_;
  std::function<void()> gui_hook_;

  std::uint64_t frame_count_ = 0;
  bool progressed_in_frame_ = false;
  bool in_frame_ = false;
  bool in_end_of_frame_ = false;
  std::atomic<bool> shut_down_{false};
  float time_scale_ = 1.0f;
  double last_real_ = 0.0;
  double delta_time_ = 0.0;
  double game_time_ = 0.0;

  // A deque keeps each wait in place while a resumed body registers more.
  std::deque<PendingWait> waits_;
  std::vector<PendingEndOfFrame> end_of_frame_waits_;
  // Boxed so that a routine stays put while stepping it starts others.
  std::vector<std::unique_ptr<RunningRoutine>> routines_;
  RoutineId next_routine_ = 1;

  std::mutex posted_mutex_;
  std::vector<std::function<void()>> posted_;
};

}  // namespace engine
