/*
 * Checks the folder paths, platform folder names, configuration file name and archive table that
 * PlatformForAB offers as static members. Folder paths are worked out on first read and then kept
 * for the process, so the fixture clears the shell's statics before a test starts its player.
 * Several tests read the same path twice, changing the disk or the player in between, to tell a
 * kept value from a new one.
 */
#include "PlatformForAB.h"

#include <filesystem>

#include "engine/archive.h"
#include "engine/player.h"
#include "engine/prefs.h"
#include "player_fixture.h"
#include "shell_statics.h"

namespace {

namespace stdfs = std::filesystem;

class PlatformForABTest : public halvo::testing::PlayerTest {
 protected:
  // Without the reset, a path kept by an earlier test would still point into that test's data
  // folder.
  void SetUp() override {
    ShellStatics::reset();
    PlayerTest::SetUp();
  }
};

TEST_F(PlatformForABTest, FolderPathsEndInASeparatorAndSubFoldersAreCreatedOnFirstRead) {
  EXPECT_EQ(PlatformForAB::PersistentDataPath(), data_folder() + "/");
  EXPECT_FALSE(stdfs::exists(data_folder() + "/Res/"));
  EXPECT_EQ(PlatformForAB::PersistentDataPath4Res(), data_folder() + "/Res/");
  EXPECT_TRUE(stdfs::is_directory(data_folder() + "/Res"));
  // The backslash is part of the folder name on this file system.
  EXPECT_EQ(PlatformForAB::PersistentDataPath4Photo(), data_folder() + "/Photos\\");
  EXPECT_TRUE(stdfs::is_directory(data_folder() + "/Photos\\"));
}

// The folder is created as part of the first read; later reads return the kept text without
// looking at the disk. Code that removes the folder has to create it again itself.
TEST_F(PlatformForABTest, AFolderDeletedAfterItsFirstReadIsNotCreatedAgain) {
  std::string res = PlatformForAB::PersistentDataPath4Res();
  stdfs::remove(res);
  EXPECT_EQ(PlatformForAB::PersistentDataPath4Res(), res);
  EXPECT_FALSE(stdfs::exists(res));
}

// The second player has another data folder, but the path still names the first one.
TEST_F(PlatformForABTest, PathsAreComputedOncePerProcess) {
  std::string first = PlatformForAB::PersistentDataPath();
  restart_player([](engine::PlayerSettings& settings) { settings.data_folder += "-elsewhere"; });
  EXPECT_EQ(PlatformForAB::PersistentDataPath(), first);
  stdfs::remove_all(data_folder() + "-elsewhere");
}

// The first read throws, yet the path is kept, so the second read returns it normally although Res
// is still a file. A returned path therefore does not prove that the folder exists.
TEST_F(PlatformForABTest, AFailedFolderCreationReachesTheCallerAndIsNotRetried) {
  // A file where the folder should be makes the creation fail.
  data().write("Res", "a file, not a folder");
  EXPECT_THROW(PlatformForAB::PersistentDataPath4Res(), engine::IoError);
  EXPECT_EQ(PlatformForAB::PersistentDataPath4Res(), data_folder() + "/Res/");
}

// An assigned path gets no separator added, unlike the default one. Assigning an empty string or
// nullopt drops the assigned path and brings the default back.
TEST_F(PlatformForABTest, StreamingAssetsPathIsUsedAsWrittenAndEmptyMeansThePlatformFolder) {
  EXPECT_EQ(PlatformForAB::StreamingAssetsPath(), packaged_folder() + "/");
  PlatformForAB::StreamingAssetsPath("/somewhere/else");
  EXPECT_EQ(PlatformForAB::StreamingAssetsPath(), "/somewhere/else");
  PlatformForAB::StreamingAssetsPath("");
  EXPECT_EQ(PlatformForAB::StreamingAssetsPath(), packaged_folder() + "/");
  PlatformForAB::StreamingAssetsPath("x");
  PlatformForAB::StreamingAssetsPath(std::nullopt);
  EXPECT_EQ(PlatformForAB::StreamingAssetsPath(), packaged_folder() + "/");
}

// The editor kinds and Other have no folder name and give nullopt, so callers must handle a
// missing name.
TEST_F(PlatformForABTest, PlatformFolderNames) {
  using engine::PlatformKind;
  const std::pair<PlatformKind, std::optional<std::string>> cases[] = {
      {PlatformKind::OSXPlayer, "OSX"},       {PlatformKind::WindowsPlayer, "Windows"},
      {PlatformKind::IPhonePlayer, "iOS"},    {PlatformKind::Android, "AndroidQelvan"},
      {PlatformKind::LinuxPlayer, "Linux"},   {PlatformKind::WebGLPlayer, "WebGL"},
      {PlatformKind::OSXEditor, std::nullopt}, {PlatformKind::WindowsEditor, std::nullopt},
      {PlatformKind::LinuxEditor, std::nullopt}, {PlatformKind::Other, std::nullopt},
  };
  for (const auto& [kind, name] : cases) {
    EXPECT_EQ(PlatformForAB::GetPlatformForAssetBundles(kind), name) << engine::platform_kind_name(kind);
  }
  EXPECT_EQ(PlatformForAB::ab包后缀名(), ".ab");
}

// An empty string stored under the key counts as a value and is returned as it is. Deleting the
// key is what brings the default back.
TEST_F(PlatformForABTest, BinFileNameFallsBackOnlyWhenTheKeyIsAbsent) {
  EXPECT_EQ(PlatformForAB::BinFileName(), "5_2_1ab_config.bin");
  player().prefs().set_string("AB_Bin_FileName", "");
  EXPECT_EQ(PlatformForAB::BinFileName(), "");
  player().prefs().set_string("AB_Bin_FileName", "other.bin");
  EXPECT_EQ(PlatformForAB::BinFileName(), "other.bin");
  player().prefs().delete_key("AB_Bin_FileName");
  EXPECT_EQ(PlatformForAB::BinFileName(), "5_2_1ab_config.bin");
}

TEST_F(PlatformForABTest, TheArchiveTableStartsEmptyAndIsOneTable) {
  EXPECT_TRUE(PlatformForAB::abs.empty());
  auto* table = &PlatformForAB::abs;
  PlatformForAB::abs.emplace("a.ab", nullptr);
  EXPECT_EQ(&PlatformForAB::abs, table);
  // Keys are case-sensitive: "a.ab" was added, so "A.ab" is not found.
  EXPECT_EQ(PlatformForAB::abs.count("A.ab"), 0u);
}

}  // namespace
