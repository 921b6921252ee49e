#pragma once
// The command line of halvo-player.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/player.h"

namespace halvo::player {

// When the player stops on its own. More rules join here as the shell grows.
struct StopRule {
  enum class Kind { RunOn, AfterFrames, AfterSeconds };
  Kind kind = Kind::RunOn;
  std::uint64_t frames = 0;
  double seconds = 0.0;
};

struct Options {
  engine::PlayerSettings settings;
  std::string scene_file;
  double frames_per_second = 60.0;  // 0: as fast as possible
  StopRule stop;
};

// The options, or the exit status when the command line asked for help or
// was wrong (its message is printed).
struct ParsedOptions {
  std::optional<Options> options;
  int exit_status = 0;
};

ParsedOptions parse_options(int argc, char** argv);

}  // namespace halvo::player
