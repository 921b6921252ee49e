#pragma once
// The command line of halvo-player.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/player.h"

namespace halvo::player {

// When the player stops on its own.
struct StopRule {
  enum class Kind { HandedOver, RunOn, AfterFrames, AfterSeconds };
  Kind kind = Kind::HandedOver;
  std::uint64_t frames = 0;
  double seconds = 0.0;
  // HandedOver: real seconds without a new log line that count as a stalled boot.
  double stall_seconds = 10.0;
};

// The installation's boot scene, in its packaged-data folder.
inline constexpr const char* kBootSceneFile = "Boot.scene.json";

struct Options {
  engine::PlayerSettings settings;
  std::string scene_file;
  double frames_per_second = 60.0;  // 0: as fast as possible
  StopRule stop;
};

// The options, or the exit status when the command line asked for help or
// the version, or was wrong (its message is printed).
struct ParsedOptions {
  std::optional<Options> options;
  int exit_status = 0;
};

ParsedOptions parse_options(int argc, char** argv);

}  // namespace halvo::player
