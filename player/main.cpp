// halvo-player: runs a scene on the player platform.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "engine/frame_loop.h"
#include "engine/player.h"

int main(int argc, char** argv) {
  CLI::App app{"halvo-player: runs a scene on the Halvo player platform"};
  int frames = 10;
  app.add_option("--frames", frames, "stop after this many frames");
  CLI11_PARSE(app, argc, argv);

  engine::PlayerSettings settings;
  settings.data_folder = "/tmp/halvo-player-data";
  engine::Player player(settings);
  for (int i = 0; i < frames; ++i) player.tick();
  std::printf("halvo-player: %d frames\n", frames);
  return 0;
}
