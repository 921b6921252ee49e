#include "LoadAB.h"

#include <gmock/gmock.h>

#include <filesystem>

#include "archive_builder.h"
#include "engine/components.h"
#include "engine/player.h"
#include "engine/workers.h"
#include "player_fixture.h"
#include "shell_statics.h"

namespace {

using halvo::testing::ArchiveBuilder;
using ::testing::ElementsAre;

constexpr const char* kScreen = R"({"name": "root", "children": [{"name": "UIRoot", "components": [{"type": "Canvas"}]}]})";

class LoadABTest : public halvo::testing::PlayerTest {
 protected:
  void SetUp() override {
    ShellStatics::reset();
    PlayerTest::SetUp();
  }

  std::string packaged_archive(const std::string& file, const ArchiveBuilder& builder) const {
    return builder.write(packaged_folder() + "/AssetBundles/Linux/" + file);
  }
  std::string downloaded_archive(const std::string& file, const ArchiveBuilder& builder) const {
    return builder.write(data_folder() + "/AssetBundles/Linux/" + file);
  }
  static ArchiveBuilder help_archive() {
    return std::move(ArchiveBuilder()
                         .text("alltext", "help")
                         .texture("bg", 8, 4)
                         .sprite("openappbg", 16, 16)
                         .template_object("updating01prefab", kScreen)
                         .raw("broken", engine::AssetKind::Texture, {1, 2, 3}));
  }

  // Runs the frame-loop form to its end.
  template <class T>
  std::shared_ptr<T> load(const std::string& archive, const std::string& asset, bool clone = true) {
    engine::Task<std::shared_ptr<T>> task = LoadAB::Instance()->LoadGameObject<T>(archive, asset, clone);
    EXPECT_TRUE(halvo::testing::run_with_workers(player(), [&] { return task.done(); }));
    return task.result();
  }
  // Runs the callback form; counts the calls of complete.
  template <class T>
  std::shared_ptr<T> load_blocking(const std::string& archive, const std::string& asset, bool clone = true) {
    int calls = 0;
    std::shared_ptr<T> result;
    LoadAB::Instance()->LoadGameObject<T>(
        archive, asset,
        [&](std::shared_ptr<T> given) {
          ++calls;
          result = std::move(given);
        },
        clone);
    EXPECT_EQ(calls, 1);
    return result;
  }
  static std::vector<std::string> table_keys() {
    std::vector<std::string> keys;
    for (const auto& [key, archive] : PlatformForAB::abs) keys.push_back(key);
    return keys;
  }
};

TEST_F(LoadABTest, StaticMembersForwardToTheStorageLocations) {
  EXPECT_EQ(LoadAB::Instance(), LoadAB::Instance());
  EXPECT_EQ(LoadAB::PersistentDataPath(), data_folder() + "/");
  EXPECT_EQ(LoadAB::StreamingAssetsPath(), packaged_folder() + "/");
  LoadAB::StreamingAssetsPath("/elsewhere");
  EXPECT_EQ(PlatformForAB::StreamingAssetsPath(), "/elsewhere");
  EXPECT_EQ(LoadAB::GetPlatformName(), "Linux");
  EXPECT_EQ(LoadAB::GetPlatformForAssetBundles(engine::PlatformKind::Android), "AndroidQelvan");
  EXPECT_EQ(LoadAB::ab包后缀名(), ".ab");
  EXPECT_THAT(LoadAB::listNoDel, ElementsAre("textfonts.ab", "abfolder_tavro专用.ab", "background.ab"));
}

TEST_F(LoadABTest, ResAndPhotoFoldersHaveCachesOfTheirOwn) {
  struct Folder {
    std::string (*loader)();
    std::string (*storage)();
    const char* name;
  };
  const Folder folders[] = {
      {&LoadAB::PersistentDataPath4Res, &PlatformForAB::PersistentDataPath4Res, "Res/"},
      {&LoadAB::PersistentDataPath4Photo, &PlatformForAB::PersistentDataPath4Photo, "Photos\\"},
  };
  for (const Folder& folder : folders) {
    const std::string path = data_folder() + "/" + folder.name;
    EXPECT_EQ(folder.loader(), path);
    std::filesystem::remove(path);
    EXPECT_EQ(folder.loader(), path);
    EXPECT_FALSE(std::filesystem::exists(path)) << folder.name;
    // PlatformForAB's own first read creates the folder again.
    EXPECT_EQ(folder.storage(), path);
    EXPECT_TRUE(std::filesystem::is_directory(path)) << folder.name;
  }
}

TEST_F(LoadABTest, ArchivePathPrefersAnExistingDownloadedFile) {
  EXPECT_EQ(LoadAB::AssetBundleName2Url("x.ab"), packaged_folder() + "/AssetBundles/Linux/x.ab");
  std::filesystem::create_directories(data_folder() + "/AssetBundles/Linux/x.ab");  // a folder does not count
  EXPECT_EQ(LoadAB::AssetBundleName2Url("x.ab"), packaged_folder() + "/AssetBundles/Linux/x.ab");
  data().write("AssetBundles/Linux/y.ab", "anything");
  EXPECT_EQ(LoadAB::AssetBundleName2Url("y.ab"), data_folder() + "/AssetBundles/Linux/y.ab");
}

class LoadABWithoutFolderNameTest : public LoadABTest {
  void customize(engine::PlayerSettings& settings) override { settings.platform = engine::PlatformKind::LinuxEditor; }
};

TEST_F(LoadABWithoutFolderNameTest, APlatformWithoutAFolderNameLeavesTheSegmentEmpty) {
  EXPECT_EQ(LoadAB::GetPlatformName(), std::nullopt);
  EXPECT_EQ(LoadAB::AssetBundleName2Url("x.ab"), packaged_folder() + "/AssetBundles//x.ab");
}

TEST_F(LoadABTest, FrameLoopFormLowerCasesOpensOnceAndLogsEachStep) {
  packaged_archive("ab00_updatehelp.ab", help_archive());
  auto first = load<engine::TextAsset>("AB00_UpdateHelp.ab", "AllText");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->name(), "alltext(Clone)");
  EXPECT_EQ(first->text(), "help");
  EXPECT_THAT(table_keys(), ElementsAre("ab00_updatehelp.ab"));
  EXPECT_THAT(log_texts(), ElementsAre("加载AB包abFileName=ab00_updatehelp.ab，资源=alltext",
                                       "加载AB包abFileName=ab00_updatehelp.ab，资源1=alltext (TextAsset)",
                                       "加载AB包abFileName=ab00_updatehelp.ab，资源2=alltext (TextAsset)"));

  // From the table: the file is not needed any more, and clone off gives the archive's own asset.
  std::filesystem::remove(packaged_folder() + "/AssetBundles/Linux/ab00_updatehelp.ab");
  auto own = load<engine::TextAsset>("ab00_updatehelp.ab", "alltext", false);
  EXPECT_EQ(own, PlatformForAB::abs.at("ab00_updatehelp.ab")->load("alltext"));
  EXPECT_NE(own, first);
}

TEST_F(LoadABTest, TheDownloadedCopyComesFirstAndOneThatDoesNotOpenIsNotPassedOver) {
  packaged_archive("a.ab", ArchiveBuilder().text("t", "packaged"));
  downloaded_archive("a.ab", ArchiveBuilder().text("t", "downloaded"));
  EXPECT_EQ(load<engine::TextAsset>("a.ab", "t")->text(), "downloaded");

  packaged_archive("b.ab", ArchiveBuilder().text("t", "packaged"));
  data().write("AssetBundles/Linux/b.ab", "half a download");
  clear_log();
  EXPECT_EQ(load<engine::TextAsset>("b.ab", "t"), nullptr);
  // The engine says why the downloaded copy was refused; the shell only that it did not open.
  EXPECT_THAT(log_texts(), ElementsAre("加载AB包abFileName=b.ab，资源=t",
                                       ::testing::HasSubstr("/AssetBundles/Linux/b.ab: no valid zip file"),
                                       "找不到AB包：b.ab"));
  EXPECT_EQ(log_lines()[1].level, engine::LogLevel::Warning);
  EXPECT_EQ(log_lines()[2].level, engine::LogLevel::Error);
  EXPECT_THAT(table_keys(), ElementsAre("a.ab"));
}

TEST_F(LoadABTest, FailureTableOfBothForms) {
  packaged_archive("help.ab", help_archive());
  struct Case {
    const char* archive;
    const char* asset;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"Missing.ab", "x", {"加载AB包abFileName=missing.ab，资源=x", "找不到AB包：missing.ab"}},
      {"help.ab", "Nothing", {"加载AB包abFileName=help.ab，资源=nothing", "AB包:help.ab里没有文件：nothing"}},
  };
  for (bool blocking : {false, true}) {
    for (const Case& c : cases) {
      clear_log();
      auto result = blocking ? load_blocking<engine::TextAsset>(c.archive, c.asset)
                             : load<engine::TextAsset>(c.archive, c.asset);
      EXPECT_EQ(result, nullptr);
      EXPECT_EQ(log_texts(), c.lines) << c.archive << (blocking ? " blocking" : " frame loop");
      EXPECT_EQ(log_lines().back().level, engine::LogLevel::Error);
    }
    EXPECT_THAT(table_keys(), ElementsAre("help.ab"));
  }
  // A missing archive is tried again later.
  packaged_archive("missing.ab", ArchiveBuilder().text("x", "now here"));
  EXPECT_EQ(load_blocking<engine::TextAsset>("missing.ab", "x")->text(), "now here");
  EXPECT_THAT(table_keys(), ElementsAre("help.ab", "missing.ab"));
}

TEST_F(LoadABTest, AnAssetOfAnotherKindGivesNothingAfterTheCopyIsMade) {
  packaged_archive("help.ab", help_archive());
  EXPECT_EQ(load<engine::TextAsset>("help.ab", "updating01Prefab"), nullptr);
  EXPECT_NE(player().scene().find("updating01prefab(Clone)"), nullptr);
  EXPECT_EQ(load_blocking<engine::Sprite>("help.ab", "alltext"), nullptr);
  EXPECT_EQ(load<engine::Texture2D>("help.ab", "openappbg", false), nullptr);
}

TEST_F(LoadABTest, APlatformFailureEndsTheTaskOrReachesTheCallerAndTheTableKeepsTheArchive) {
  packaged_archive("help.ab", help_archive());
  engine::Task<std::shared_ptr<engine::Texture2D>> task =
      LoadAB::Instance()->LoadGameObject<engine::Texture2D>("help.ab", "broken");
  ASSERT_TRUE(halvo::testing::run_with_workers(player(), [&] { return task.done(); }));
  EXPECT_THROW(task.result(), engine::FormatError);
  int calls = 0;
  EXPECT_THROW(LoadAB::Instance()->LoadGameObject<engine::Texture2D>(
                   "help.ab", "broken", [&](std::shared_ptr<engine::Texture2D>) { ++calls; }),
               engine::FormatError);
  EXPECT_EQ(calls, 0);
  EXPECT_THAT(table_keys(), ElementsAre("help.ab"));
  // A failure raised by complete reaches the caller too.
  EXPECT_THROW(LoadAB::Instance()->LoadGameObject<engine::TextAsset>(
                   "help.ab", "alltext", [](std::shared_ptr<engine::TextAsset>) { throw engine::Error("boom"); }),
               engine::Error);
}

TEST_F(LoadABTest, ATextureAskedForAsASpriteBecomesANewWholeTextureSprite) {
  packaged_archive("help.ab", help_archive());
  auto copied = load<engine::Sprite>("help.ab", "bg");
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->name(), "bg(Clone)");
  EXPECT_EQ(copied->rect(), (engine::Rect{0, 0, 8, 4}));
  EXPECT_EQ(copied->pivot(), glm::vec2(0.5f, 0.5f));
  EXPECT_THAT(log_texts(), ElementsAre("加载AB包abFileName=help.ab，资源=bg",
                                       "加载AB包abFileName=help.ab，资源1=bg (Texture2D)",
                                       "加载AB包abFileName=help.ab，资源2=bg (Texture2D)",
                                       "需要转换bg (Texture2D)转Sprite:bg"));
  clear_log();
  auto uncopied = load_blocking<engine::Sprite>("help.ab", "BG", false);
  ASSERT_NE(uncopied, nullptr);
  EXPECT_EQ(uncopied->name(), "bg");
  EXPECT_EQ(uncopied->texture(), PlatformForAB::abs.at("help.ab")->load("bg"));
  EXPECT_THAT(log_texts(), ElementsAre("加载AB包abFileName=help.ab，资源=bg", "需要转换bg (Texture2D)转Sprite:bg"));

  // Only the sprite kind itself converts: asked for as a plain object, a texture stays a texture.
  clear_log();
  auto object = load_blocking<engine::Object>("help.ab", "bg");
  EXPECT_NE(std::dynamic_pointer_cast<engine::Texture2D>(object), nullptr);
  EXPECT_THAT(log_texts(), ElementsAre("加载AB包abFileName=help.ab，资源=bg"));
}

TEST_F(LoadABTest, CallbackFormGivesTheTemplatesLiveCopyOrTheTemplateItself) {
  packaged_archive("ab01_updating.ab", help_archive());
  auto copy = load_blocking<engine::GameObject>("AB01_Updating.ab", "updating01Prefab");
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->live());
  EXPECT_EQ(copy->parent(), nullptr);
  EXPECT_EQ(copy->name(), "updating01prefab(Clone)");
  auto itself = load_blocking<engine::GameObject>("AB01_Updating.ab", "updating01Prefab", false);
  ASSERT_NE(itself, nullptr);
  EXPECT_FALSE(itself->live());
  EXPECT_EQ(itself->find_child("UIRoot")->name(), "UIRoot");
  EXPECT_THAT(log_texts(), ElementsAre("加载AB包abFileName=ab01_updating.ab，资源=updating01prefab",
                                       "加载AB包abFileName=ab01_updating.ab，资源=updating01prefab"));
}

TEST_F(LoadABTest, SpriteLoadsAndTheCacheFlagChangesNothing) {
  packaged_archive("background.ab", help_archive());
  engine::Task<std::shared_ptr<engine::Sprite>> plain = LoadAB::Instance()->LoadSprite("background.ab", "openappbg");
  ASSERT_TRUE(halvo::testing::run_with_workers(player(), [&] { return plain.done(); }));
  for (bool cache : {false, true}) {
    engine::Task<std::shared_ptr<engine::Sprite>> task =
        LoadAB::Instance()->LoadSpriteAsync("background.ab", "openappbg", cache);
    ASSERT_TRUE(halvo::testing::run_with_workers(player(), [&] { return task.done(); }));
    std::shared_ptr<engine::Sprite> sprite = task.result();
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->name(), "openappbg(Clone)");
  }
  engine::Task<std::shared_ptr<engine::Sprite>> absent = LoadAB::Instance()->LoadSpriteAsync("background.ab", "x");
  ASSERT_TRUE(halvo::testing::run_with_workers(player(), [&] { return absent.done(); }));
  EXPECT_EQ(absent.result(), nullptr);
  EXPECT_NE(plain.result(), nullptr);
}

TEST_F(LoadABTest, TurkishCultureLowersCapitalIToDotlessI) {
  restart_player([](engine::PlayerSettings& settings) { settings.culture = "tr-TR"; });
  packaged_archive("\u0131nfo.ab", ArchiveBuilder().text("\u0131tem", "dotless"));
  auto result = load<engine::TextAsset>("INFO.ab", "Item");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->text(), "dotless");
  EXPECT_THAT(table_keys(), ElementsAre("\u0131nfo.ab"));
  EXPECT_EQ(log_texts().front(), "加载AB包abFileName=\u0131nfo.ab，资源=\u0131tem");
}

TEST_F(LoadABTest, TwoLoadsStartedBeforeEitherEnteredTheArchiveBothOpenItAndTheFirstIsKept) {
  packaged_archive("help.ab", help_archive());
  auto first = LoadAB::Instance()->LoadGameObject<engine::TextAsset>("help.ab", "alltext", false);
  auto second = LoadAB::Instance()->LoadGameObject<engine::TextAsset>("help.ab", "alltext", false);
  ASSERT_TRUE(halvo::testing::run_with_workers(player(), [&] { return first.done() && second.done(); }));
  std::shared_ptr<engine::TextAsset> a = first.result();
  std::shared_ptr<engine::TextAsset> b = second.result();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Two archives: each load used its own. Both opens end in the same frame and
  // the first load resumes first, so its archive is the one in the table.
  EXPECT_NE(a, b);
  EXPECT_THAT(table_keys(), ElementsAre("help.ab"));
  EXPECT_EQ(PlatformForAB::abs.at("help.ab")->load("alltext"), a);
}

TEST_F(LoadABTest, ReleaseKeepsTheTableAndNeverReleasesListNoDelNames) {
  for (const char* file : {"background.ab", "textfonts.ab", "ab01_updating.ab", "other.ab"}) {
    packaged_archive(file, help_archive());
    ASSERT_NE(load_blocking<engine::TextAsset>(file, "alltext"), nullptr);
  }
  LoadAB::listNoDel.push_back("Other.ab");  // upper case: matches no key
  std::shared_ptr<engine::Object> kept = PlatformForAB::abs.at("ab01_updating.ab")->load("alltext");
  LoadAB::Instance()->ReleaseRes();
  player().workers().drain();
  run_frames(2);
  EXPECT_THAT(table_keys(), ElementsAre("ab01_updating.ab", "background.ab", "other.ab", "textfonts.ab"));
  EXPECT_FALSE(PlatformForAB::abs.at("background.ab")->released());
  EXPECT_FALSE(PlatformForAB::abs.at("textfonts.ab")->released());
  EXPECT_TRUE(PlatformForAB::abs.at("ab01_updating.ab")->released());
  EXPECT_TRUE(PlatformForAB::abs.at("other.ab")->released());
  EXPECT_FALSE(kept->destroyed());

  // A second release finds them released and releases nothing again: the
  // objects of the first release stay alive.
  LoadAB::Instance()->ReleaseResWitchUnload(true);
  player().workers().drain();
  run_frames(2);
  EXPECT_FALSE(kept->destroyed());
  EXPECT_THAT(table_keys(), ElementsAre("ab01_updating.ab", "background.ab", "other.ab", "textfonts.ab"));
}

TEST_F(LoadABTest, ReleaseWithUnloadDestroysWhatTheArchiveLoaded) {
  packaged_archive("ab01_updating.ab", help_archive());
  auto itself = load_blocking<engine::GameObject>("ab01_updating.ab", "updating01prefab", false);
  auto copy = load_blocking<engine::GameObject>("ab01_updating.ab", "updating01prefab");
  LoadAB::Instance()->ReleaseResWitchUnload(true);
  EXPECT_TRUE(halvo::testing::run_with_workers(player(), [&] { return itself->destroyed(); }));
  EXPECT_FALSE(copy->destroyed());  // a copy in the scene is no object of the archive
}

TEST_F(LoadABTest, ALoadFromAReleasedArchiveFailsWithoutOpeningTheFileAgain) {
  packaged_archive("ab01_updating.ab", help_archive());
  ASSERT_NE(load_blocking<engine::TextAsset>("ab01_updating.ab", "alltext"), nullptr);
  LoadAB::Instance()->ReleaseRes();
  std::shared_ptr<engine::AssetArchive> released = PlatformForAB::abs.at("ab01_updating.ab");
  clear_log();
  engine::Task<std::shared_ptr<engine::TextAsset>> task =
      LoadAB::Instance()->LoadGameObject<engine::TextAsset>("ab01_updating.ab", "alltext");
  ASSERT_TRUE(halvo::testing::run_with_workers(player(), [&] { return task.done(); }));
  EXPECT_THROW(task.result(), engine::Error);
  EXPECT_THROW(load_blocking<engine::TextAsset>("ab01_updating.ab", "alltext"), engine::Error);
  EXPECT_EQ(PlatformForAB::abs.at("ab01_updating.ab"), released);
  EXPECT_THAT(log_texts(), ElementsAre("加载AB包abFileName=ab01_updating.ab，资源=alltext",
                                       "加载AB包abFileName=ab01_updating.ab，资源=alltext"));
}

}  // namespace
