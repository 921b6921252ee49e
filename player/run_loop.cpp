#include "run_loop.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "LoadDll.h"
#include "ShellSetup.h"
#include "boot_watch.h"
#include "engine/frame_loop.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/scene.h"
#include "engine/script.h"
#include "engine/workers.h"

namespace halvo::player {

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int) { g_interrupted = 1; }

std::string seconds_text(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

struct Stop {
  std::string reason;
  bool failed = false;
};

// Why the rule stops the run after this many frames and seconds, and whether
// that is a failure; none to go on.
std::optional<Stop> stop_reason(const StopRule& rule, const BootWatch& boot, std::uint64_t frames, double seconds) {
  switch (rule.kind) {
    case StopRule::Kind::HandedOver: {
      if (boot.handed_over()) return Stop{"the boot has handed over to the game"};
      if (const auto& failure = boot.failure()) {
        return Stop{"the boot ended by a failure in " + failure->body + ": " + failure->message, true};
      }
      const double quiet = std::chrono::duration<double>(Clock::now() - boot.last_line()).count();
      if (quiet >= rule.stall_seconds) {
        return Stop{"the boot made no progress (no log line) for " + seconds_text(rule.stall_seconds) + " s", true};
      }
      return std::nullopt;
    }
    case StopRule::Kind::RunOn:
      return std::nullopt;
    case StopRule::Kind::AfterFrames:
      if (frames >= rule.frames) return Stop{"after " + std::to_string(rule.frames) + " frames"};
      return std::nullopt;
    case StopRule::Kind::AfterSeconds:
      if (seconds >= rule.seconds) return Stop{"after " + seconds_text(rule.seconds) + " seconds"};
      return std::nullopt;
  }
  return std::nullopt;
}

std::string message_of(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return "a failure that is no std::exception";
  }
}

// Runs frames until something stops them. Each frame is paced before it
// runs, the first too, so that work sent during the scene load has a frame's
// time as every later frame's work has; the rule is tested right after the
// frame, so the frame that met it is the last.
void run_frames(engine::Player& player, const Options& options, const BootWatch& boot, RunReport& report) {
  const auto frame_time =
      options.frames_per_second > 0
          ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options.frames_per_second))
          : Clock::duration::zero();
  const auto started = Clock::now();
  auto next_frame = started;
  for (;;) {
    if (frame_time != Clock::duration::zero()) {
      next_frame += frame_time;
      // After a stall, pace from now rather than rushing to catch up.
      if (next_frame < Clock::now()) next_frame = Clock::now();
      std::this_thread::sleep_until(next_frame);
    }
    if (g_interrupted) {
      report.stopped_by = "interrupted";
      report.failed = options.stop.kind != StopRule::Kind::RunOn;
      return;
    }
    const bool workers_idle = player.workers().unfinished() == 0;
    try {
      player.tick();
    } catch (...) {
      report.failed = true;
      report.stopped_by =
          "frame " + std::to_string(report.frames + 1) + " failed: " + message_of(std::current_exception());
      return;
    }
    ++report.frames;
    if (workers_idle || player.loop().progressed_in_frame()) ++report.fewest_frames;
    report.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (auto stop = stop_reason(options.stop, boot, report.frames, report.seconds)) {
      report.stopped_by = stop->reason;
      report.failed = stop->failed;
      return;
    }
  }
}

void describe_boot(engine::Player& player, const BootWatch& boot, RunReport& report) {
  report.modules = player.script().loaded_modules();
  report.downloaded_modules = boot.downloaded_modules();
  report.failures_logged = boot.failures_logged();
  if (!boot.handed_over()) return;
  for (const char* module : LoadDll::kModules) {
    if (std::find(report.modules.begin(), report.modules.end(), module) == report.modules.end()) {
      report.modules_not_loaded.emplace_back(module);
    }
  }
}

}  // namespace

RunReport run(const Options& options) {
  RunReport report;
  // Shared with the log's handler: an abandoned player is never freed.
  auto boot = std::make_shared<BootWatch>();
  std::unique_ptr<engine::Player> player;
  try {
    player = std::make_unique<engine::Player>(options.settings);
    player->log().subscribe([boot](const std::string& text, const std::string& stack_trace, engine::LogLevel level) {
      boot->observe(text, stack_trace, level);
    });
    SetUpShell(*player);
    engine::load_scene_file(player->scene(), options.scene_file);
  } catch (...) {
    report.failed = true;
    report.stopped_by = "could not start: " + message_of(std::current_exception());
    return report;
  }

  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
  run_frames(*player, options, *boot, report);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  describe_boot(*player, *boot, report);

  if (!player->workers().drain_for(kWorkerPatience)) {
    std::fprintf(stderr,
                 "halvo-player: %zu piece(s) of work still unfinished on the worker threads %lld s after the stop "
                 "(blocked, for instance in a read); abandoned: the process ends without waiting for them\n",
                 player->workers().unfinished(), static_cast<long long>(kWorkerPatience.count()));
    report.workers_abandoned = true;
    player->log().flush();
    // Never freed: the stuck work may still reach any part of the player.
    (void)player.release();
  }
  return report;
}

}  // namespace halvo::player
