// The packed demo installation booted end to end in the test player: the
// whole log of each boot, line for line with its level, and what the boot
// leaves behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "AllJsonData.h"
#include "MD5InfoData.h"
#include "demo_installation.h"
#include "engine/assets.h"
#include "engine/components.h"
#include "engine/metadata.h"
#include "engine/prefs.h"
#include "engine/scene.h"

namespace {

namespace stdfs = std::filesystem;
using halvo::testing::DemoTest;
using halvo::testing::SameLog;
using Lines = std::vector<std::string>;

// The version the demo's server folder offers; downloaded modules are kept in a folder of this
// name and report it when they run.
const std::string kServerVersion = "5.2.1.2";
// The version the packaged modules report, expected wherever a download is missing or unusable.
const std::string kPackagedVersion = "5.2.1.1";
// With this identifier on Android the boot logs the official edition and sets the marker
// preference.
const std::string kOfficialIdentifier = "com.qv.tessarine.orvale";
// The preference the boot sets to 1 for the official edition. The text is the key itself, so it
// has to match byte for byte.
const std::string kMarkerKey = "因为Torvesk和官包包名一样所以这里做一个排斥";
// Modules 3 to 6, between the patch stage and the game module.
const Lines kMiddleModules{"FrameworkRes", "FrameworkUI", "FrameworkAudio", "Zazuduriva"};

// Binary mode keeps the bytes as they are on every platform. A file that cannot be opened gives an
// empty string, not an error.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Compares whole lines, so the line passed in needs its level prefix, such as "E ".
bool contains(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Takes finished lists and braced lines side by side, which lets an expected log be written as a
// sequence of stages.
Lines concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The lines that the boot and the demo's loaded code write, with their levels
// ("I " informational, "E " error, "X " exception), for one installation.
class DemoLog {
 public:
  // The folders must be spelled as the player logs them, since they are pasted into the expected
  // lines. platform is the folder name used under Code and Server; android adds the permission
  // line and selects the copy lines that differ there.
  DemoLog(std::string packaged, std::string data, std::string platform, bool android)
      : packaged_(std::move(packaged)), data_(std::move(data)), platform_(std::move(platform)), android_(android) {}

  // Relative to the packaged folder, as the boot logs it; packaged_read puts the folder in front.
  std::string code(const std::string& file) const { return "Code/" + platform_ + "/" + file; }
  static std::string module_file(const std::string& module) { return "5_2_1" + module + ".dll.bytes"; }
  static std::string downloaded(const std::string& module) {
    return "Download/" + kServerVersion + "/" + module_file(module);
  }

  Lines creation() const {
    if (!android_) return {"I AddAotGeneric();"};
    return {"I AddAotGeneric();", "I 有没有这个权限 android.permission.REQUEST_INSTALL_PACKAGES"};
  }

  // The three lines of a read that succeeds: begun, ended, succeeded. A read that fails logs the
  // first and then an error line, which the tests spell out themselves.
  Lines packaged_read(const std::string& relative) const {
    const std::string path = packaged_ + "/" + relative;
    return {"I 异步读取：" + path, "I 异步读取完毕：" + path, "I 异步读取成功：" + path};
  }

  // The six images handed over, or those before the one named stop.
  Lines metadata(const std::string& stop = {}) const {
    Lines lines;
    // Walks the engine's own list, so the expected order of the images is the order of that list.
    for (const engine::AotAssembly& assembly : engine::aot_assemblies()) {
      const std::string name(assembly.file_name);
      if (name == stop) break;
      const std::string path = code(name + ".bytes");
      // Measured on disk, so the byte count follows the packed demo. file_size throws for a
      // missing file, so a test that deletes an image has to pass its name as stop.
      const auto size = stdfs::file_size(packaged_ + "/" + path);
      lines = concat({lines,
                      {"I 当前加载：" + path},
                      packaged_read(path),
                      {"I 当前加载完成：" + path + "字节数组：" + std::to_string(size),
                       "I LoadMetadataForAOTAssembly:" + name + ". mode:SuperSet ret:OK"}});
    }
    return lines;
  }

  // From the marker-file probe to the start of the staged boot; last_patch is
  // the preference "LastVersionUpdatingPatch".
  Lines start_up(bool official, const std::string& last_patch) const {
    Lines lines;
    // The marker file is probed four times under the same path; the lines differ just in the
    // number, which stands directly before the path.
    for (int step = 1; step <= 4; ++step) {
      lines.push_back("I Main的检测文件存不存在" + std::to_string(step) + packaged_ + "/UpdateAndroidQelvan.json");
    }
    if (official) lines.push_back("I 是官包");
    // last_patch is empty on a first boot and the server's version on a later one. The packaged
    // version is written out in this line, so it has to change together with kPackagedVersion.
    return concat({lines,
                   {"I 5.2.1.1版本不相同删除旧的：" + last_patch, "I 同步初始化bin=5", "I 开始设置Camera",
                    "I 开始设置Canvas", "I 开始设置Background", "I StartGame", "I 开始this.background.sprite",
                    "I 加载AB包abFileName=background.ab，资源=openappbg",
                    "I 加载AB包abFileName=background.ab，资源1=openappbg (Sprite)",
                    "I 加载AB包abFileName=background.ab，资源2=openappbg (Sprite)"}});
  }

  Lines packaged_module(const std::string& module) const {
    const std::string path = code(module_file(module));
    // The text really contains a byte order mark; it is written as an escape because it would be
    // invisible in the source. The check for a downloaded copy answers False, and the packaged
    // file is read instead.
    return concat({{"I \uFEFF加载" + path, "I " + path + ",Dll存不存在热更:False"},
                   packaged_read(path),
                   {"I " + path + ",Dll不存在热更"}});
  }

  Lines downloaded_module(const std::string& module) const {
    // The path stays relative in all four lines, and the three lines of a packaged read do not
    // appear, unlike in packaged_module.
    const std::string path = downloaded(module);
    return {"I 热更\uFEFF加载：" + path, "I " + path + ",Dll存不存在热更:True", "I " + path + ",Dll存在热更:加载热更",
            "I " + path + "读取成功:True"};
  }

  Lines packaged_modules(const Lines& modules) const {
    Lines lines;
    for (const std::string& module : modules) lines = concat({lines, packaged_module(module)});
    return lines;
  }

  // The help texts and fonts, then the updater screen asked for.
  static Lines updater_screen() {
    // The last line just asks for the updater screen. No result line follows it here, so the same
    // list also fits the boot whose updater archive is missing, where an error comes next.
    return {"I 开始updating01",
            "I 加载AB包abFileName=ab00_updatehelp.ab，资源=alltext",
            "I 加载AB包abFileName=ab00_updatehelp.ab，资源1=alltext (TextAsset)",
            "I 加载AB包abFileName=ab00_updatehelp.ab，资源2=alltext (TextAsset)",
            "I 加载AB包abFileName=textfonts.ab，资源=textfonts",
            "I 加载AB包abFileName=textfonts.ab，资源1=textfonts (TextAsset)",
            "I 加载AB包abFileName=textfonts.ab，资源2=textfonts (TextAsset)",
            "I 加载AB包abFileName=ab01_updating.ab，资源=updating01prefab"};
  }

  // The updater of that version at work: the help text, the check, and for
  // each module offered either its download or nothing.
  Lines updater(const std::string& version, bool download) const {
    // The version is that of the updater module doing the work: the packaged one on a first boot,
    // the downloaded one after that.
    const std::string tag = "I [Updating " + version + "] ";
    Lines lines{"I 加载AB包abFileName=ab00_updatehelp.ab，资源=alltext", tag + "Checking for updates"};
    // Read as the updater reads it; the reader also keeps what it read, so the holder is put back.
    const std::shared_ptr<MD5InfoData> held = AllJsonData::mD5InfoData;
    // Taken from the demo's server manifest, so names, checksums and sizes in the expected lines
    // follow the packed files.
    const std::shared_ptr<MD5InfoData> offered =
        MD5InfoData::GetMD5Data(packaged_ + "/Server/" + platform_ + "/md5.json");
    AllJsonData::mD5InfoData = held;
    for (const auto& record : offered->md5Info) {
      const std::string md5 = *record->md5;
      // Before a download the module's own checksum is logged as empty and the comparison is
      // False; once the module is up to date, both checksums are the same and it is True.
      lines.push_back("I " + *record->name + "我的md5:" + (download ? "" : md5) + ",对比：" + md5 +
                      ",相当=" + (download ? "False" : "True"));
      // A module that is up to date adds the comparison line and nothing else.
      if (!download) continue;
      const std::string from = packaged_ + "/Server/" + platform_ + "/" + *record->path;
      const std::string to = data_ + "/Download/" + *record->path;
      lines.push_back(tag + "Downloading " + *record->name + " " + kServerVersion + " (" + *record->size + " bytes)");
      // Android reads the source through a request and logs two lines for it, the other platform
      // one; the two lines after that are common to both.
      if (android_) {
        lines = concat({lines, {"I 安卓读取1：" + from, "I 安卓读取2：Byte[]"}});
      } else {
        lines.push_back("I 安卓读取3：Byte[]");
      }
      lines = concat({lines, {"I 安卓读取4：" + to, "I 文件拷贝成功：" + from + "-到-" + to}});
    }
    if (download) {
      // The count of 2 is written out while the loop above follows the manifest, so a further
      // module on the demo's server needs both texts changed.
      return concat({lines,
                     {"I " + data_ + "/Download/md5.json文件数目：2,保存Json:", tag + "Downloaded 2 file(s)",
                      "I UpdateFromServer更新结束NativeExtern.updateFinish：True"}});
    }
    return concat({lines, {tag + "Up to date", "I UpdateFromServer更新结束NativeExtern.updateFinish：True"}});
  }

  // The level is the server's version after an update and the packaged version when the update was
  // skipped.
  static Lines patch_screen(const std::string& level) {
    return {"I 开始updatingPatchPrefab", "I 加载AB包abFileName=ab02_updatingpatch.ab，资源=updatingpatch02prefab",
            "I [UpdatingPatch] Patch level " + level, "I UpdatingPatch更新结束NativeExtern.updateFinish：True"};
  }

  // The version is that of the game module that was loaded, and it shows in the "is running" line
  // alone; the rest is the same for a downloaded and a packaged game.
  static Lines game_entry(const std::string& version) {
    return {"I 开始loading",
            "I 加载AB包abFileName=ab03_loading.ab，资源=loading03prefab",
            "I 加载AB包abFileName=textfonts.ab，资源=textfonts",
            "I [FrameworkUI] canvas \"Halvo Lake\" ready, title font HalvoSerif-Bold 48",
            "I 当前拷贝的对象名：UIRoot",
            "I 当前拷贝的对象名：AudioRoot",
            "I [HalvoGame] HalvoGame " + version + " is running",
            "I 当前拷贝的对象名：GameRoot",
            "I 拷贝完成",
            "I 退出下载1",
            "I [FrameworkAudio] playing lakeside-morning",
            "I 对象拷贝结束NativeExtern.updateFinish：True"};
  }

  // A later boot up to the game module: the updater from its download, with
  // nothing new, so the patch screen is passed over.
  Lines second_boot_until_the_game_module() const {
    // Ends before the game module because the tests differ from there on: one loads the download,
    // the other finds it corrupt. The start-up line carries the patch version that the first boot
    // stored, and the patch module is still loaded although its screen is passed over.
    return concat({creation(),
                   metadata(),
                   start_up(false, kServerVersion),
                   downloaded_module("Updating"),
                   updater_screen(),
                   updater(kServerVersion, false),
                   packaged_module("UpdatingPatch"),
                   {"I UpdatingPatch更新结束,PASS_UPDATE=true"},
                   packaged_modules(kMiddleModules)});
  }

  // A first boot: everything packaged, the two newer modules downloaded in
  // the updater stage, the game module already loaded from its download.
  Lines first_boot(bool official) const {
    // The updater itself still comes from the package, as it is the one that fetches the newer
    // copies; the game module is loaded after it and so already comes from the download.
    return concat({creation(), metadata(), start_up(official, ""), packaged_module("Updating"), updater_screen(),
                   updater(kPackagedVersion, true), packaged_module("UpdatingPatch"), patch_screen(kServerVersion),
                   packaged_modules(kMiddleModules), downloaded_module("HalvoGame"), game_entry(kServerVersion)});
  }

 private:
  std::string packaged_;
  std::string data_;
  std::string platform_;
  bool android_;
};

class DemoBoot : public DemoTest {
 protected:
  // Built from the fixture's present platform and folders, so a test that changes the platform has
  // to do so before it asks for the log.
  DemoLog expected() const {
    return DemoLog(packaged_folder(), data_folder(),
                   platform == engine::PlatformKind::Android ? "AndroidQelvan" : "Linux",
                   platform == engine::PlatformKind::Android);
  }
  std::string preference(const std::string& key) { return player().prefs().get_string(key); }
};

class AndroidDemoBoot : public DemoBoot {
 protected:
  // Set in the constructor, so that both values are in place before the test body calls boot.
  AndroidDemoBoot() {
    platform = engine::PlatformKind::Android;
    identifier = kOfficialIdentifier;
  }
};

TEST_F(DemoBoot, FirstBootOnTheLinuxPlayerDownloadsTheNewerModulesAndHandsOver) {
  ASSERT_TRUE(boot());
  EXPECT_TRUE(SameLog(expected().first_boot(false), leveled_log()));

  // The copies and their module prefixes, for this boot's game module and the next boot's updater.
  for (const std::string module : {"Updating", "HalvoGame"}) {
    // The copy in the data folder must equal the server's file byte for byte.
    EXPECT_EQ(file_bytes(data_path(DemoLog::downloaded(module))),
              file_bytes(packaged_path("Server/Linux/" + kServerVersion + "/" + DemoLog::module_file(module))));
    EXPECT_EQ(preference(DemoLog::module_file(module)), "Download/" + kServerVersion + "/");
  }
  // The next boot logs this value in its start-up lines, which the second-boot test expects.
  EXPECT_EQ(preference("LastVersionUpdatingPatch"), kServerVersion);
  // The Linux player is not the official edition, so the marker must not appear.
  EXPECT_FALSE(player().prefs().has_key(kMarkerKey));

  // What the screens show: the background, the stage screens as their code left them, the game.
  const engine::Image* background = player().scene().find("Canvas/Background")->get_component<engine::Image>();
  ASSERT_TRUE(background->sprite());
  EXPECT_EQ(background->sprite()->texture()->width(), 480);
  EXPECT_EQ(text_at("Canvas/updating01prefab(Clone)/Status"), "Downloaded 2 file(s)");
  EXPECT_EQ(text_at("Canvas/updating01prefab(Clone)/Help"),
            "Tip: early mornings are calm, and the pike bite near the reeds.");
  // The patch screen stands at the top of the scene, while the updater's screen above is a child
  // of Canvas.
  EXPECT_EQ(text_at("updatingpatch02prefab(Clone)/Status"), "Patch level " + kServerVersion);
  EXPECT_EQ(text_at("UIRoot/Title"), "Halvo Lake");
  EXPECT_EQ(text_at("UIRoot/Status"), "HalvoGame " + kServerVersion + " is running");

  // From then on the game runs: a cast every two seconds.
  play(2.05);
  // Just over two seconds have passed, enough for the first cast and too few for a second, so its
  // line is the last. The text is compared exactly, so the demo must produce the same catch on
  // every run.
  EXPECT_EQ(leveled_log().back(), "I [HalvoGame] cast 1: a pike of 7.28 kg");
  EXPECT_EQ(text_at("UIRoot/Catch"), "cast 1: a pike of 7.28 kg");
}

TEST_F(DemoBoot, SecondBootLoadsTheDownloadedUpdaterAndPassesThePatchScreen) {
  ASSERT_TRUE(boot());
  // The data folder and the preferences survive the restart while the log begins anew: the
  // comparison below holds the second boot's lines alone.
  restart();
  ASSERT_TRUE(boot());
  const DemoLog log = expected();
  EXPECT_TRUE(SameLog(concat({log.second_boot_until_the_game_module(), log.downloaded_module("HalvoGame"),
                              DemoLog::game_entry(kServerVersion)}),
                      leveled_log()));
  EXPECT_EQ(text_at("Canvas/updating01prefab(Clone)/Status"), "Up to date");
  // The patch module was loaded, but its screen must never have been created.
  EXPECT_FALSE(player().scene().find("updatingpatch02prefab(Clone)"));
}

TEST_F(DemoBoot, CorruptDownloadedModuleFallsBackToThePackagedCopy) {
  ASSERT_TRUE(boot());
  // The temporary stream is closed at the end of the statement, so the damaged file is complete
  // before the restart. The preference from the first boot still points to it, which makes the
  // next boot try it first.
  std::ofstream(data_path(DemoLog::downloaded("HalvoGame")), std::ios::binary | std::ios::trunc) << "not gzip";
  restart();
  ASSERT_TRUE(boot());
  const DemoLog log = expected();
  const std::string downloaded = DemoLog::downloaded("HalvoGame");
  const std::string code = log.code(DemoLog::module_file("HalvoGame"));
  // The order shows the fallback: the download is found, fails to unpack, is looked for once more
  // under the packaged folder, and only then is the module loaded anew from its packaged path.
  EXPECT_TRUE(SameLog(
      concat(
          {log.second_boot_until_the_game_module(),
           {"I 热更\uFEFF加载：" + downloaded, "I " + downloaded + ",Dll存不存在热更:True",
            "I " + downloaded + ",Dll存在热更:加载热更",
            "E " + downloaded +
                "程序集加载错误：Decompress: the bytes are no complete gzip stream: incorrect header check",
            // The retry reads the packaged copy at the same relative path, which the installation does not have.
            "I 异步读取：" + packaged_path(downloaded),
            "E " + downloaded + "=Read/ERROR/cannot open '" + packaged_path(downloaded) +
                "': No such file or directory",
            "I \uFEFF加载路径错误：" + downloaded, "I \uFEFF重新加载" + code, "I " + code + ",Dll存不存在热更:False"},
           log.packaged_read(code),
           {"I " + code + ",Dll不存在热更"},
           DemoLog::game_entry(kPackagedVersion)}),
      leveled_log()));
  // The screen shows that the packaged game really runs, not just that it was loaded.
  EXPECT_EQ(text_at("UIRoot/Status"), "HalvoGame " + kPackagedVersion + " is running");
}

TEST_F(DemoBoot, DeletedUpdaterArchiveSkipsTheUpdateAndTheGameStartsAsPackaged) {
  // Removed before the first boot, so no earlier download can stand in for the missing screen.
  stdfs::remove(packaged_path("AssetBundles/Linux/ab01_updating.ab"));
  ASSERT_TRUE(boot());
  const DemoLog log = expected();
  // Without its screen the updater stage ends with two error lines and still reports that it
  // finished, so the boot goes on. No newer module has arrived, and the patch screen and the game
  // show the packaged version.
  EXPECT_TRUE(SameLog(
      concat({log.creation(),
              log.metadata(),
              log.start_up(false, ""),
              log.packaged_module("Updating"),
              DemoLog::updater_screen(),
              {"E 找不到AB包：ab01_updating.ab", "E 退出下载4the updater screen updating01Prefab was not loaded",
               "I UpdateFromServer更新结束NativeExtern.updateFinish：True"},
              log.packaged_module("UpdatingPatch"),
              DemoLog::patch_screen(kPackagedVersion),
              log.packaged_modules(kMiddleModules),
              log.packaged_module("HalvoGame"),
              DemoLog::game_entry(kPackagedVersion)}),
      leveled_log()));
  // The skipped update must leave no trace in the data folder, not even an empty download folder.
  EXPECT_FALSE(stdfs::exists(data_path("Download")));
}

struct DeletedArchive {
  // File name within AssetBundles/Linux.
  std::string file;
  std::string error_line;  // the loader's line for it
  // Whether the downloaded game still reports that it runs; false for the archive the game's entry
  // depends on.
  bool game_runs;
};

class DemoBootWithoutArchive : public DemoBoot, public ::testing::WithParamInterface<DeletedArchive> {};

TEST_P(DemoBootWithoutArchive, TheBootStillHandsOver) {
  // The fixture's installation is changed before it boots, so the archive is missing from the
  // first load on.
  stdfs::remove(packaged_path("AssetBundles/Linux/" + GetParam().file));
  ASSERT_TRUE(boot());
  const Lines lines = leveled_log();
  EXPECT_TRUE(contains(lines, GetParam().error_line));
  // Compares two truth values, so the line must be present when the game is expected to run and
  // absent when it is not.
  EXPECT_EQ(contains(lines, "I [HalvoGame] HalvoGame 5.2.1.2 is running"), GetParam().game_runs);
  // The closing line of the hand-over is the same in both cases, so it alone does not prove that
  // the game runs.
  EXPECT_EQ(lines.back(), "I 对象拷贝结束NativeExtern.updateFinish：True");
}

// The archive of the updater screen is not in this list because it has a test of its own above
// that compares the whole log.
INSTANTIATE_TEST_SUITE_P(
    DemoBoot, DemoBootWithoutArchive,
    ::testing::Values(DeletedArchive{"background.ab", "E 找不到AB包：background.ab", true},
                      DeletedArchive{"ab00_updatehelp.ab", "E 找不到AB包：ab00_updatehelp.ab", true},
                      DeletedArchive{"textfonts.ab", "E 找不到AB包：textfonts.ab", true},
                      DeletedArchive{"ab02_updatingpatch.ab", "E 找不到AB包：ab02_updatingpatch.ab", true},
                      DeletedArchive{"ab03_loading.ab", "E 找不到AB包：ab03_loading.ab", false}),
    [](const ::testing::TestParamInfo<DeletedArchive>& param) {
      // GoogleTest takes letters and digits in a parameter name but no dot, so the extension is
      // cut off: "ab02_updatingpatch.ab" becomes "ab02updatingpatch".
      std::string name = param.param.file.substr(0, param.param.file.find('.'));
      std::erase(name, '_');
      return name;
    });

TEST_F(DemoBoot, UnreadableMetadataImageEndsTheBootBeforeTheMarkerAndTheStages) {
  stdfs::remove(packaged_path("Code/Linux/Engine.Core.dll.bytes"));
  // This boot must not hand over, unlike the boots with a missing archive: the metadata images are
  // needed before the stages start.
  EXPECT_FALSE(boot());
  const DemoLog log = expected();
  // Lists the images before the missing one. Its name has to be passed, as the file is gone and
  // its size could not be read.
  const Lines metadata = log.metadata("Engine.Core.dll");
  const std::string path = "Code/Linux/Engine.Core.dll.bytes";
  const std::string error =
      "E " + path + "=Read/ERROR/cannot open '" + packaged_path(path) + "': No such file or directory";
  // The image is read twice with the same error, and then the exception ends the boot. No start-up
  // line follows, so the marker file was not even probed.
  EXPECT_TRUE(SameLog(
      concat({log.creation(),
              metadata,
              {"I 当前加载：" + path, "I 异步读取：" + packaged_path(path), error, "I 异步读取：" + packaged_path(path),
               error,
               "X Unhandled exception: the metadata image " + path + " could not be read: both reads gave nothing"}}),
      leveled_log()));
  // The log is kept before three more seconds are played, so that any line written by code still
  // running would show as a difference.
  const Lines ended = leveled_log();
  play(3);
  EXPECT_EQ(leveled_log(), ended) << "nothing runs after the failure";
  EXPECT_FALSE(player().prefs().has_key(kMarkerKey));
}

TEST_F(AndroidDemoBoot, TheOfficialEditionIsMarkedAndCopiesGoThroughTheRequest) {
  ASSERT_TRUE(boot());
  // The Android log differs by the permission line, the official-edition line, the platform folder
  // and the two request lines of each copy; the order of the stages is the same as on Linux.
  EXPECT_TRUE(SameLog(expected().first_boot(true), leveled_log()));
  EXPECT_EQ(player().prefs().get_int(kMarkerKey), 1);
  EXPECT_EQ(text_at("UIRoot/Status"), "HalvoGame " + kServerVersion + " is running");

  // Another identifier with the same marker file: the marker goes.
  identifier = "com.qv.tessarine.other";
  // The preferences are kept over the restart, so the marker from the first boot is still set when
  // this one begins.
  restart();
  ASSERT_TRUE(boot());
  const Lines lines = leveled_log();
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "I 是官包"), lines.end());
  // Shows that the boot deletes an existing marker; on a fresh installation its absence would
  // prove less.
  EXPECT_FALSE(player().prefs().has_key(kMarkerKey));
}

}  // namespace
