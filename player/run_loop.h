#pragma once
// Runs frames on a player until the stop rule, a failure or an interruption
// ends the run.

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

namespace halvo::player {

struct RunReport {
  std::uint64_t frames = 0;
  double seconds = 0.0;              // real time from the first frame to the stop
  std::vector<std::string> modules;  // code modules loaded, in load order
  std::string stopped_by;
  bool failed = false;
};

// Makes the player with the shell set up, loads the scene and runs it.
// Never throws: a failure ends the run with failed set and the reason in
// stopped_by.
RunReport run(const Options& options);

}  // namespace halvo::player
