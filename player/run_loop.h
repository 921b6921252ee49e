#pragma once
// Runs frames on a player until the stop rule, a failure or an interruption
// ends the run.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

namespace halvo::player {

// How long the player waits at the end for work still running on its
// worker threads before it abandons it.
inline constexpr std::chrono::seconds kWorkerPatience{3};

struct RunReport {
  std::uint64_t frames = 0;
  // The frames that only waited for a worker are left out: each began with
  // work unfinished on the worker threads, and nothing that waited went on
  // in it. A machine whose workers finish before the next frame would not
  // have run them.
  std::uint64_t fewest_frames = 0;
  double seconds = 0.0;                         // real time from the scene load to the stop
  std::vector<std::string> modules;             // code modules loaded, in load order
  std::vector<std::string> modules_not_loaded;  // the boot's, once it has handed over
  std::vector<std::string> downloaded_modules;  // loaded from a downloaded copy
  std::size_t failures_logged = 0;              // before the hand-over
  std::string stopped_by;
  bool failed = false;
  // Work on a worker thread did not end within kWorkerPatience: the player
  // was left as it was, and the process must end without freeing it.
  bool workers_abandoned = false;
};

// Makes the player with the shell set up, loads the scene and runs it.
// Never throws: a failure ends the run with failed set and the reason in
// stopped_by.
RunReport run(const Options& options);

}  // namespace halvo::player
