#pragma once
// Runs the built halvo-player as a separate process.

#include <string>

namespace halvo::testing {

struct PlayerOutcome {
  int status = -1;     // the exit status; -1 when it did not exit normally
  std::string output;  // stdout and stderr, as they came
};

// arguments go through the shell as they are; environment, NAME=VALUE words,
// is set for the player alone.
PlayerOutcome run_halvo_player(const std::string& arguments, const std::string& environment = "");

// The last line of the output (the player's summary), without its newline.
std::string last_line(const std::string& output);

}  // namespace halvo::testing
