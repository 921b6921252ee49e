/*
 * Runs the player program with whole command lines and judges it from outside, by exit status and
 * output text. Tables of cases go through expect_outcome, which appends each case to a common set
 * of options. The folders given to the player are temporary, so runs leave nothing behind in the
 * user's own data home.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "player_fixture.h"
#include "player_process.h"

namespace {

using halvo::testing::run_halvo_player;
using halvo::testing::TempFolder;

// expected_in_output is searched for anywhere in the output, so a case can pin one telling phrase
// and leave the rest open.
struct CommandCase {
  std::string arguments;
  int status;
  std::string expected_in_output;
};

const std::string kScene = std::string(HALVO_SOURCE_DIR) + "/player/scenes/camera_and_canvas.json";

// Runs the player on the case's arguments after common; its output.
std::string expect_outcome(const std::string& common, const CommandCase& c) {
  // The two strings are joined as they are, so common has to end with a space.
  const halvo::testing::PlayerOutcome outcome = run_halvo_player(common + c.arguments);
  // The checks do not stop the test, so one failing case still lets the rest of the table run; the
  // arguments in the message tell which it was.
  EXPECT_EQ(outcome.status, c.status) << c.arguments << "\n" << outcome.output;
  EXPECT_NE(outcome.output.find(c.expected_in_output), std::string::npos) << c.arguments << "\n" << outcome.output;
  return outcome.output;
}

TEST(HalvoPlayer, StopsAsAskedAndTellsWhy) {
  TempFolder data;
  // The file exists and is valid JSON, so the command line is accepted and the failure comes
  // later, when the scene is loaded: status 1, not 2.
  const std::string bad_scene = data.write("bad.json", "{\"name\": 3}");
  const std::string common = "--data " + data.path() + " --packaged " + data.path() + " ";
  const CommandCase cases[] = {
      {"--scene " + kScene + " --frames 5 --fps 0", 0, "halvo-player: 5 frames "},
      {"--scene " + kScene + " --frames 5 --fps 0", 0, "stopped: after 5 frames\n"},
      {"--scene " + kScene + " --seconds 0.1 --fps 100", 0, "stopped: after 0.1 seconds\n"},
      {"--scene " + kScene + " --frames 2 --platform Android --screen 1280x720 --culture tr-TR", 0,
       "on Android, 1280x720, culture tr-TR"},
      {"--scene " + bad_scene + " --frames 2", 1, "failed: could not start: " + bad_scene},
      {"--help", 0, "--frames"},
      {"--version", 0, std::string("halvo-player ") + HALVO_VERSION + "\n"},
  };
  for (const auto& c : cases) expect_outcome(common, c);
}

// Each wrong value is named with what the option expects, never with the
// whole range of its type.
TEST(HalvoPlayer, RefusesAWrongCommandLineSayingWhatIsExpected) {
  TempFolder data;
  const std::string common = "--data " + data.path() + " --packaged " + data.path() + " --scene " + kScene + " ";
  // Status 2 stands for a refused command line. The cases cover zero, fractions, overflow,
  // non-numbers, values just past a bound (1048577 against 1048576), options that exclude each
  // other and a missing scene file.
  const CommandCase cases[] = {
      {"--stall 0", 2, "--stall: expected a number of seconds above 0, not \"0\""},
      {"--frames 0", 2, "--frames: expected a whole number of frames, 1 or more, not \"0\""},
      {"--frames 1.5", 2, "--frames: expected a whole number of frames, 1 or more, not \"1.5\""},
      {"--frames 99999999999999999999", 2, "--frames: expected a whole number of frames, 1 or more"},
      {"--fps abc", 2, "--fps: expected a number of frames per second from 0 to 10000, not \"abc\""},
      {"--fps -1", 2, "--fps: expected a number of frames per second from 0 to 10000, not \"-1\""},
      {"--seconds nan", 2, "--seconds: expected a number of seconds above 0, not \"nan\""},
      {"--seconds inf", 2, "--seconds: expected a number of seconds above 0, not \"inf\""},
      {"--max-file-mib 0", 2, "--max-file-mib: expected a whole number of MiB from 1 to 1048576, not \"0\""},
      {"--max-inflated-mib 1048577", 2, "--max-inflated-mib: expected a whole number of MiB from 1 to 1048576"},
      {"--frames 2 --seconds 1", 2, "excludes"},
      {"--screen 10x", 2, "expected WIDTHxHEIGHT"},
      {"--platform Amiga", 2, "Amiga not in"},
      {"--scene " + data.path() + "/none.json", 2, "File does not exist"},
  };
  // The longest number given above has 20 digits, so an echo of it does not match. A type's range
  // written out in full, such as the largest double with its 309 digits, would.
  const std::regex long_number("[0-9]{21,}");
  for (const auto& c : cases) {
    const std::string output = expect_outcome(common, c);
    EXPECT_FALSE(std::regex_search(output, long_number)) << c.arguments << "\n" << output;
  }
}

TEST(HalvoPlayer, HelpStatesTheDefaultsOfTheLimits) {
  const halvo::testing::PlayerOutcome outcome = run_halvo_player("--help");
  EXPECT_EQ(outcome.status, 0);
  for (const std::string option : {"--max-file-mib", "--max-inflated-mib"}) {
    // The space after 256 ends the number: a default of 2560 would not match.
    const std::regex line(option + " UINT=256 ");
    EXPECT_TRUE(std::regex_search(outcome.output, line)) << option << "\n" << outcome.output;
  }
}

// The data folder named in the start line: one per packaged folder, under
// the data home, the same on every run.
std::string default_data_folder(const std::string& packaged, const std::string& data_home) {
  // No --data is given, so the player has to choose the folder itself; XDG_DATA_HOME points that
  // choice into the test's own folder.
  const halvo::testing::PlayerOutcome outcome =
      run_halvo_player("--packaged " + packaged + " --scene " + kScene + " --frames 1", "XDG_DATA_HOME=" + data_home);
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  std::smatch data;
  // The group takes everything from the first slash to the end of the line, so a path with spaces
  // is kept whole.
  const std::regex start(", data (/[^\n]*)\n");
  EXPECT_TRUE(std::regex_search(outcome.output, data, start)) << outcome.output;
  // After a failed search the match is empty; the size check then gives an empty string, and the
  // caller's comparisons fail instead of reading a group that is not there.
  return data.size() > 1 ? data[1].str() : std::string();
}

TEST(HalvoPlayer, KeepsOneDataFolderPerInstallationByDefault) {
  TempFolder home;
  TempFolder first;
  TempFolder second;
  const std::string data = default_data_folder(first.path(), home.path());
  EXPECT_TRUE(data.starts_with(home.path() + "/halvo/com.halvo.player/")) << data;
  EXPECT_TRUE(std::filesystem::is_directory(data)) << data;
  // A trailing slash names the same packaged folder, so it must lead to the same data folder.
  EXPECT_EQ(default_data_folder(first.path() + "/", home.path()), data);
  const std::string other = default_data_folder(second.path(), home.path());
  EXPECT_NE(other, data);
  EXPECT_TRUE(other.starts_with(home.path() + "/halvo/com.halvo.player/")) << other;
}

}  // namespace
