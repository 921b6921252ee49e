// halvo-player booting the packed demo installation: its stop rule, its exit
// status and the summary that ends its output.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "module_builder.h"
#include "player_fixture.h"
#include "player_process.h"

namespace {

namespace stdfs = std::filesystem;
using halvo::testing::TempFolder;
using Outcome = halvo::testing::PlayerOutcome;

std::string last_line(const std::string& output) {
  const auto end = output.find_last_not_of('\n');
  if (end == std::string::npos) return {};
  const auto begin = output.rfind('\n', end);
  return output.substr(begin == std::string::npos ? 0 : begin + 1,
                       end - (begin == std::string::npos ? 0 : begin + 1) + 1);
}

const std::string kAllModules =
    "modules loaded: 7 (Updating, UpdatingPatch, FrameworkRes, FrameworkUI, FrameworkAudio, Zazuduriva, HalvoGame)";

struct PlayerCase {
  std::string name;
  std::function<void(const std::string& packaged)> change;  // of the installation copy
  std::string arguments;
  int status;
  std::string summary_tail;        // how the last line ends
  std::vector<std::string> shown;  // lines the output holds
  std::vector<std::string> not_shown;
};

TEST(DemoPlayer, StopsAtTheHandOverOrTellsWhyTheBootDidNotGetThere) {
  const std::string installation = std::string(HALVO_BINARY_DIR) + "/demo/packaged";
  ASSERT_TRUE(stdfs::is_regular_file(installation + "/Boot.scene.json")) << "build the target halvo-demo first";
  const std::string permission_line = "有没有这个权限 android.permission.REQUEST_INSTALL_PACKAGES\n";
  const PlayerCase cases[] = {
      {"first boot on the Linux player",
       {},
       "",
       0,
       kAllModules + ", stopped: the boot has handed over to the game",
       {"开始updating01\n", "[Updating 5.2.1.1] Downloaded 2 file(s)\n", "[HalvoGame] HalvoGame 5.2.1.2 is running\n",
        "对象拷贝结束NativeExtern.updateFinish：True\n"},
       {"是官包\n"}},
      {"the official edition on the Android player",
       {},
       "--platform Android --identifier com.qv.tessarine.orvale",
       0,
       kAllModules + ", stopped: the boot has handed over to the game",
       {"on Android,", permission_line, "是官包\n", "安卓读取1：", "[HalvoGame] HalvoGame 5.2.1.2 is running\n"},
       {}},
      {"a granted permission is not asked for",
       {},
       "--platform Android --host-answer android.permission.READ_EXTERNAL_STORAGE=granted",
       0,
       kAllModules + ", stopped: the boot has handed over to the game",
       {"AddAotGeneric();\n"},
       {permission_line, "是官包\n"}},
      {"a metadata image that cannot be read",
       [](const std::string& packaged) { stdfs::remove(packaged + "/Code/Linux/Engine.Core.dll.bytes"); },
       "",
       1,
       "modules loaded: 0, failed: the boot ended by a failure: the metadata image Code/Linux/Engine.Core.dll.bytes "
       "could not be read: both reads gave nothing",
       {"Unhandled exception: the metadata image"},
       {"同步初始化bin=5\n", "StartGame\n"}},
      {"an updater that never ends its stage",
       [](const std::string& packaged) {
         const auto module = halvo::testing::module_file("Updating", "return { UpdateScreen = {} }");
         std::ofstream(packaged + "/Code/Linux/5_2_1Updating.dll.bytes", std::ios::binary | std::ios::trunc)
             << halvo::testing::as_text(module);
       },
       "--stall 0.5",
       1,
       "modules loaded: 1 (Updating), failed: the boot made no progress (no log line) for 0.5 s",
       {"开始updating01\n"},
       {"UpdateFromServer更新结束"}},
  };
  for (const PlayerCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder packaged;
    TempFolder data;
    stdfs::copy(installation, packaged.path(), stdfs::copy_options::recursive);
    if (c.change) c.change(packaged.path());
    const Outcome outcome = halvo::testing::run_halvo_player("--packaged " + packaged.path() + " --data " +
                                                             data.path() + " --fps 0 " + c.arguments);
    EXPECT_EQ(outcome.status, c.status) << outcome.output;
    const std::string summary = last_line(outcome.output);
    EXPECT_TRUE(summary.starts_with("halvo-player: ")) << summary;
    EXPECT_TRUE(summary.ends_with(c.summary_tail)) << summary;
    for (const std::string& line : c.shown) EXPECT_NE(outcome.output.find(line), std::string::npos) << line;
    for (const std::string& line : c.not_shown) EXPECT_EQ(outcome.output.find(line), std::string::npos) << line;
  }
}

TEST(DemoPlayer, RefusesAPackagedFolderWithoutABootScene) {
  TempFolder empty;
  const Outcome outcome =
      halvo::testing::run_halvo_player("--packaged " + empty.path() + " --data " + empty.path() + "/data");
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.output.find("holds no boot scene Boot.scene.json"), std::string::npos) << outcome.output;
}

}  // namespace
