#pragma once
// The player of a fuzz target, made once per process: its folders lie
// under the temporary folder and are removed at exit; nothing goes to the
// console.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "engine/player.h"

inline std::unique_ptr<engine::Player> make_fuzz_player(const std::string& target) {
  static const std::string root =
      (std::filesystem::temp_directory_path() / ("halvo-" + target + "-fuzz-" + std::to_string(::getpid()))).string();
  engine::PlayerSettings settings;
  settings.packaged_data_folder = root + "/packaged";
  settings.data_folder = root + "/data";
  settings.console_log = false;
  std::filesystem::create_directories(settings.packaged_data_folder);
  // Registered before the player is complete, so it runs after the player is gone.
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  });
  return std::make_unique<engine::Player>(settings);
}
