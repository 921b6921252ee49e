#pragma once
// The demo installation that the build packs (demo/, into
// ${PROJECT_BINARY_DIR}/demo/packaged), copied into the packaged folder of
// each test and booted in the test player as halvo-player boots it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/app.h"
#include "player_fixture.h"

namespace halvo::testing {

class DemoTest : public PlayerTest {
 protected:
  // The ready packaged-data folder of the build.
  static std::string built_installation();

  void SetUp() override;
  void TearDown() override;
  void customize(engine::PlayerSettings& settings) override;

  // Sets the shell up, loads the installation's boot scene and runs frames
  // until the boot hands over or a failure ends it (an unhandled
  // exception). True when it handed over.
  bool boot(int max_frames = 5000);
  // A second start of the program: a new player over the same folders, the
  // shell's process-wide state as at process start, an empty log.
  void restart();
  // Runs frames for this many seconds of game time after the boot.
  void play(double seconds);

  // The log as "I text" (informational), "E text" (error), "W text"
  // (warning) and "X text" (exception) lines.
  std::vector<std::string> leveled_log() const;
  // The text of the Text element at a hierarchy path; "" when there is none.
  std::string text_at(const std::string& path);

  std::string packaged_path(const std::string& relative) const { return packaged_folder() + "/" + relative; }
  std::string data_path(const std::string& relative) const { return data_folder() + "/" + relative; }

  // Set in a derived fixture's constructor; they apply to every start.
  engine::PlatformKind platform = engine::PlatformKind::LinuxPlayer;
  std::string identifier = "com.halvo.player";
};

// Whether the two logs are equal, line for line; the failure names the first
// line where they part and shows both logs around it.
::testing::AssertionResult SameLog(const std::vector<std::string>& expected, const std::vector<std::string>& actual);

}  // namespace halvo::testing
