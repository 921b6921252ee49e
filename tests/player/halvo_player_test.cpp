#include <gtest/gtest.h>

#include <string>

#include "player_fixture.h"
#include "player_process.h"

namespace {

using halvo::testing::run_halvo_player;
using halvo::testing::TempFolder;

struct CommandCase {
  std::string arguments;
  int status;
  std::string expected_in_output;
};

TEST(HalvoPlayer, StopsAsAskedAndTellsWhy) {
  TempFolder data;
  const std::string scene = std::string(HALVO_SOURCE_DIR) + "/player/scenes/camera_and_canvas.json";
  const std::string bad_scene = data.write("bad.json", "{\"name\": 3}");
  const std::string common = "--data " + data.path() + " --packaged " + data.path() + " ";
  const CommandCase cases[] = {
      {common + "--scene " + scene + " --frames 5 --fps 0", 0, "halvo-player: 5 frames in "},
      {common + "--scene " + scene + " --frames 5 --fps 0", 0, "stopped: after 5 frames\n"},
      {common + "--scene " + scene + " --seconds 0.1 --fps 100", 0, "stopped: after 0.1 seconds\n"},
      {common + "--scene " + scene + " --frames 2 --platform Android --screen 1280x720 --culture tr-TR", 0,
       "on Android, 1280x720, culture tr-TR"},
      {common + "--scene " + bad_scene + " --frames 2", 1, "failed: could not start: " + bad_scene},
      {common + "--scene " + data.path() + "/none.json --frames 2", 2, "File does not exist"},
      {common + "--scene " + scene + " --frames 2 --seconds 1", 2, "excludes"},
      {common + "--scene " + scene + " --screen 10x", 2, "expected WIDTHxHEIGHT"},
      {common + "--scene " + scene + " --platform Amiga", 2, "Amiga not in"},
      {"--help", 0, "--frames"},
  };
  for (const auto& c : cases) {
    const halvo::testing::PlayerOutcome outcome = run_halvo_player(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << c.arguments << "\n" << outcome.output;
    EXPECT_NE(outcome.output.find(c.expected_in_output), std::string::npos) << c.arguments << "\n" << outcome.output;
  }
}

}  // namespace
