/*
 * Boots a copy of the built demo in the test player and gives tests its log and texts to compare.
 * SetUp only copies the installation; boot sets up the shell, loads the scene and runs frames
 * until the log shows an end, after which play adds game time. The shell's statics outlive a
 * player, so they are reset around each test and on restart.
 */
#include "demo_installation.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "ShellSetup.h"
#include "engine/components.h"
#include "engine/scene.h"
#include "engine/workers.h"
#include "shell_statics.h"

namespace halvo::testing {

namespace stdfs = std::filesystem;

std::string DemoTest::built_installation() { return std::string(HALVO_BINARY_DIR) + "/demo/packaged"; }

void DemoTest::SetUp() {
  ShellStatics::reset();
  PlayerTest::SetUp();
  // On failure this returns from SetUp, so the copy below does not run on a missing folder.
  ASSERT_TRUE(stdfs::is_regular_file(built_installation() + "/Boot.scene.json"))
      << "no demo installation at " << built_installation() << ": build the target halvo-demo first";
  // Existing folders are merged, but a file already present at the target makes the copy throw, so
  // the packaged folder must not hold these files yet.
  stdfs::copy(built_installation(), packaged_folder(), stdfs::copy_options::recursive);
}

void DemoTest::TearDown() {
  PlayerTest::TearDown();
  ShellStatics::reset();
}

void DemoTest::customize(engine::PlayerSettings& settings) {
  settings.platform = platform;
  settings.application_identifier = identifier;
  settings.host_answers["versionCode"] = "521";
}

bool DemoTest::boot(int max_frames) {
  SetUpShell(player());
  engine::load_scene_file(player().scene(), packaged_path("Boot.scene.json"));
  // Either a hand-over or an unhandled exception stops the frames, which saves a failed boot from
  // running to max_frames. The hand-over is matched by prefix, whatever value follows the colon.
  auto ended = [&] {
    for (const engine::LogLine& line : log_lines()) {
      if (line.text.starts_with("对象拷贝结束NativeExtern.updateFinish：")) return true;
      if (line.level == engine::LogLevel::Exception && line.text.starts_with("Unhandled exception: ")) return true;
    }
    return false;
  };
  // The workers finish what they hold before each frame, so that how many
  // frames a read takes does not depend on how busy the machine is.
  run_until(
      [&] {
        player().workers().drain();
        return ended();
      },
      max_frames);
  // The frames may have stopped for an exception or the frame limit, so the result comes from
  // searching for the hand-over line alone.
  const std::vector<std::string> texts = log_texts();
  return std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
    return text.starts_with("对象拷贝结束NativeExtern.updateFinish：");
  });
}

void DemoTest::restart() {
  // The new player has no shell yet; boot has to be called again to set it up and load the scene.
  restart_player();
  ShellStatics::reset();
}

void DemoTest::play(double seconds) {
  // 1/64 is exact in binary, so the sum gathers no rounding error: 0.5 seconds is 32 frames, and a
  // partial step rounds up to a whole frame.
  const double dt = 1.0 / 64.0;
  for (double played = 0; played < seconds; played += dt) {
    player().workers().drain();
    run_frames(1, dt);
  }
}

std::vector<std::string> DemoTest::leveled_log() const {
  std::vector<std::string> lines;
  for (const engine::LogLine& line : log_lines()) {
    const char* mark = "I ";
    switch (line.level) {
      case engine::LogLevel::Error:
      case engine::LogLevel::Assert:
        mark = "E ";
        break;
      case engine::LogLevel::Warning:
        mark = "W ";
        break;
      case engine::LogLevel::Exception:
        mark = "X ";
        break;
      case engine::LogLevel::Log:
        break;
    }
    lines.push_back(mark + line.text);
  }
  return lines;
}

std::string DemoTest::text_at(const std::string& path) {
  engine::GameObject* object = player().scene().find(path);
  engine::Text* text = object ? object->get_component<engine::Text>() : nullptr;
  return text ? text->text() : std::string();
}

::testing::AssertionResult SameLog(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  std::size_t first = 0;
  while (first < expected.size() && first < actual.size() && expected[first] == actual[first]) ++first;
  std::ostringstream out;
  out << "the logs part at line " << first + 1 << " (expected " << expected.size() << " lines, got " << actual.size()
      << ")";
  const std::size_t from = first < 3 ? 0 : first - 3;
  out << "\nexpected:";
  for (std::size_t i = from; i < std::min(expected.size(), first + 4); ++i)
    out << "\n  " << i + 1 << ": " << expected[i];
  out << "\ngot:";
  for (std::size_t i = from; i < std::min(actual.size(), first + 4); ++i) out << "\n  " << i + 1 << ": " << actual[i];
  return ::testing::AssertionFailure() << out.str();
}

}  // namespace halvo::testing
