// halvo-player booting the packed demo installation: its stop rule, its exit
// status and the summary that ends its output.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "module_builder.h"
#include "player_fixture.h"
#include "player_process.h"

namespace {

namespace stdfs = std::filesystem;
using halvo::testing::last_line;
using halvo::testing::TempFolder;
using Outcome = halvo::testing::PlayerOutcome;

const std::string kAllModules =
    "modules loaded: 7 (Updating, UpdatingPatch, FrameworkRes, FrameworkUI, FrameworkAudio, Zazuduriva, HalvoGame)";
const std::string kHandedOver = ", stopped: the boot has handed over to the game";

std::string built_installation() {
  const std::string installation = std::string(HALVO_BINARY_DIR) + "/demo/packaged";
  EXPECT_TRUE(stdfs::is_regular_file(installation + "/Boot.scene.json")) << "build the target halvo-demo first";
  return installation;
}

std::string module_path(const std::string& packaged, const std::string& module) {
  return packaged + "/Code/Linux/5_2_1" + module + ".dll.bytes";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Ways to break a packaged module file.
auto cut(const std::string& module) {
  return [module](const std::string& packaged) {
    const std::string path = module_path(packaged, module);
    const std::string bytes = read_file(path);
    write_file(path, bytes.substr(0, bytes.size() / 2));
  };
}
auto emptied(const std::string& module) {
  return [module](const std::string& packaged) { write_file(module_path(packaged, module), ""); };
}
auto bit_flipped(const std::string& module) {
  return [module](const std::string& packaged) {
    const std::string path = module_path(packaged, module);
    std::string bytes = read_file(path);
    bytes[bytes.size() / 2] ^= 0x10;
    write_file(path, bytes);
  };
}

Outcome boot(const std::string& packaged, const std::string& arguments, const std::string& environment = "") {
  return halvo::testing::run_halvo_player("--packaged " + packaged + " " + arguments, environment);
}

struct PlayerCase {
  std::string name;
  std::function<void(const std::string& packaged)> change;  // of the installation copy
  std::string arguments;
  int status;
  std::vector<std::string> in_summary;  // in this order in the last line
  std::vector<std::string> shown;       // lines the output holds
  std::vector<std::string> not_shown;
};

TEST(DemoPlayer, StopsAtTheHandOverOrTellsWhyTheBootDidNotGetThere) {
  const std::string installation = built_installation();
  const std::string permission_line = "有没有这个权限 android.permission.REQUEST_INSTALL_PACKAGES\n";
  const std::string six_without = "modules loaded: 6 (";
  const PlayerCase cases[] = {
      {"first boot on the Linux player",
       {},
       "--fps 0",
       0,
       {kAllModules + ", from a download: HalvoGame" + kHandedOver},
       {"开始updating01\n", "[Updating 5.2.1.1] Downloaded 2 file(s)\n", "[HalvoGame] HalvoGame 5.2.1.2 is running\n",
        "对象拷贝结束NativeExtern.updateFinish：True\n"},
       {"是官包\n"}},
      {"the official edition on the Android player",
       {},
       "--fps 0 --platform Android --identifier com.qv.tessarine.orvale",
       0,
       {kAllModules, kHandedOver},
       {"on Android,", permission_line, "是官包\n", "安卓读取1：", "[HalvoGame] HalvoGame 5.2.1.2 is running\n"},
       {}},
      {"a granted permission is not asked for",
       {},
       "--fps 0 --platform Android --host-answer android.permission.READ_EXTERNAL_STORAGE=granted",
       0,
       {kAllModules, kHandedOver},
       {"AddAotGeneric();\n"},
       {permission_line, "是官包\n"}},
      // Modules that the boot does not await: their failure is logged, the
      // boot goes on and hands over.
      {"a cut FrameworkRes module",
       cut("FrameworkRes"),
       "--fps 0",
       0,
       {six_without + "Updating, UpdatingPatch, FrameworkUI, FrameworkAudio, Zazuduriva, HalvoGame), "
                      "not loaded: FrameworkRes, from a download: HalvoGame, failures logged: 3" +
        kHandedOver},
       {"Unhandled exception: "},
       {}},
      {"an empty FrameworkUI module", emptied("FrameworkUI"), "--fps 0", 0, {"not loaded: FrameworkUI,", kHandedOver}, {}, {}},
      {"a bit-flipped FrameworkAudio module",
       bit_flipped("FrameworkAudio"),
       "--fps 0",
       0,
       {"not loaded: FrameworkAudio,", kHandedOver},
       {},
       {}},
      {"a cut Zazuduriva module", cut("Zazuduriva"), "--fps 0", 0, {"not loaded: Zazuduriva,", kHandedOver}, {}, {}},
      // The boot's own bodies: a failure that ends one ends the boot.
      {"a metadata image that cannot be read",
       // Its two reads are a second apart: paced, so as not to spin.
       [](const std::string& packaged) { stdfs::remove(packaged + "/Code/Linux/Engine.Core.dll.bytes"); },
       "--fps 100",
       1,
       {"modules loaded: 0, failures logged: 3, failed: the boot ended by a failure in LoadDll.StartUp: ",
        "Engine.Core.dll.bytes"},
       {"Unhandled exception: "},
       {"同步初始化bin=5\n", "StartGame\n"}},
      {"a boot scene without the canvas that the patch screen is placed on",
       [](const std::string& packaged) {
         write_file(packaged + "/Boot.scene.json",
                    R"([{"name": "Main Camera", "components": [{"type": "Camera"}]},
                        {"name": "LoadDll", "components": [{"type": "LoadDll"}]}])");
       },
       "--fps 0",
       1,
       {"modules loaded: 2 (Updating, UpdatingPatch), ", "failed: the boot ended by a failure in LoadDll.StartGame: "},
       {"开始updatingPatchPrefab\n"},
       {"开始loading\n"}},
      {"an updater that never ends its stage",
       [](const std::string& packaged) {
         const auto module = halvo::testing::module_file("Updating", "return { UpdateScreen = {} }");
         write_file(module_path(packaged, "Updating"), std::string(halvo::testing::as_text(module)));
       },
       "--fps 100 --stall 0.5",
       1,
       {"modules loaded: 1 (Updating), failed: the boot made no progress (no log line) for 0.5 s"},
       {"开始updating01\n"},
       {"UpdateFromServer更新结束"}},
  };
  for (const PlayerCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder packaged;
    TempFolder data;
    stdfs::copy(installation, packaged.path(), stdfs::copy_options::recursive);
    if (c.change) c.change(packaged.path());
    const Outcome outcome = boot(packaged.path(), "--data " + data.path() + " " + c.arguments);
    EXPECT_EQ(outcome.status, c.status) << outcome.output;
    const std::string summary = last_line(outcome.output);
    EXPECT_TRUE(summary.starts_with("halvo-player: ")) << summary;
    std::size_t at = 0;
    for (const std::string& part : c.in_summary) {
      at = summary.find(part, at);
      EXPECT_NE(at, std::string::npos) << part << "\nin " << summary;
    }
    for (const std::string& line : c.shown) EXPECT_NE(outcome.output.find(line), std::string::npos) << line;
    for (const std::string& line : c.not_shown) EXPECT_EQ(outcome.output.find(line), std::string::npos) << line;
  }
}

// The fewest frames are set by the boot's waits and the frame rate, not by
// the machine: every awaited step ends one frame later at the earliest, and
// a wait for time lasts its time. (That a paced boot takes no more than
// those is measured in bench/player_bench.cpp: a busy machine may lose a
// frame to a slow worker.)
TEST(DemoPlayer, CountsTheFewestFramesItsWaitsAllow) {
  TempFolder packaged;
  TempFolder data;
  stdfs::copy(built_installation(), packaged.path(), stdfs::copy_options::recursive);
  const std::regex frames(R"(^halvo-player: (\d+) frames \(the waits allowed (\d+) at the fewest\) in )");
  // The second and later boots pass over the patch stage and load the
  // updater from its downloaded copy.
  const struct {
    std::string fps;
    int fewest;
  } boots[] = {{"60", 23}, {"60", 22}, {"0", 22}};
  for (const auto& b : boots) {
    const Outcome outcome = boot(packaged.path(), "--data " + data.path() + " --fps " + b.fps);
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    const std::string summary = last_line(outcome.output);
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(summary, counts, frames)) << summary;
    EXPECT_EQ(std::stoi(counts[2]), b.fewest) << summary;
    EXPECT_GE(std::stoi(counts[1]), b.fewest) << summary;
  }
  // A wait for time takes its frames at the rate: the two one-second delays
  // around a failed read are about 100 frames each at 100 frames/s.
  stdfs::remove(packaged.path() + "/Code/Linux/Engine.Core.dll.bytes");
  const std::string summary = last_line(boot(packaged.path(), "--data " + data.path() + " --fps 100").output);
  std::smatch counts;
  ASSERT_TRUE(std::regex_search(summary, counts, frames)) << summary;
  EXPECT_GT(std::stoi(counts[2]), 150) << summary;
  EXPECT_GE(std::stoi(counts[1]), std::stoi(counts[2])) << summary;
}

// Two installations with the same identifier: the second boots as a first
// boot, without the downloads of the first.
TEST(DemoPlayer, KeepsTheDownloadsOfEachInstallationApart) {
  TempFolder data_home;
  TempFolder first;
  TempFolder second;
  stdfs::copy(built_installation(), first.path(), stdfs::copy_options::recursive);
  stdfs::copy(built_installation(), second.path(), stdfs::copy_options::recursive);
  const std::string environment = "XDG_DATA_HOME=" + data_home.path();
  const std::string first_boot = "from a download: HalvoGame" + kHandedOver;
  const std::string later_boot = "from a download: Updating, HalvoGame" + kHandedOver;
  const struct {
    const TempFolder& installation;
    std::string summary_tail;
  } boots[] = {{first, first_boot}, {first, later_boot}, {second, first_boot}, {second, later_boot}};
  std::string first_data;
  for (const auto& b : boots) {
    const Outcome outcome = boot(b.installation.path(), "--fps 0", environment);
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_TRUE(last_line(outcome.output).ends_with(b.summary_tail)) << last_line(outcome.output);
    std::smatch data;
    ASSERT_TRUE(std::regex_search(outcome.output, data, std::regex(", data (/[^\n]*)\n"))) << outcome.output;
    EXPECT_TRUE(data[1].str().starts_with(data_home.path() + "/halvo/com.halvo.player/")) << data[1];
    if (&b.installation == &first) first_data = data[1];
  }
  // A downloaded copy that fails to load is no module from a download: the
  // packaged one loads instead.
  write_file(first_data + "/Download/5.2.1.2/5_2_1HalvoGame.dll.bytes", "no gzip");
  const Outcome outcome = boot(first.path(), "--fps 0", environment);
  EXPECT_NE(last_line(outcome.output).find(kAllModules + ", from a download: Updating, failures logged: "),
            std::string::npos)
      << last_line(outcome.output);
  EXPECT_NE(outcome.output.find("[HalvoGame] HalvoGame 5.2.1.1 is running\n"), std::string::npos) << outcome.output;
}

TEST(DemoPlayer, RefusesAPackagedFolderWithoutABootScene) {
  TempFolder empty;
  const Outcome outcome = boot(empty.path(), "--data " + empty.path() + "/data");
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.output.find("holds no boot scene Boot.scene.json"), std::string::npos) << outcome.output;
}

}  // namespace
