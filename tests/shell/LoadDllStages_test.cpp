#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "LoadDll.h"
#include "NativeExtern.h"
#include "PlatformForAB.h"
#include "boot_installation.h"
#include "engine/assets.h"
#include "engine/components.h"
#include "engine/log.h"
#include "engine/metadata.h"
#include "engine/script.h"

namespace {

using halvo::testing::ArchiveBuilder;
using halvo::testing::kBootModules;

// Copies take the template's name in the archive.
const std::string kUpdaterScreen = "updating01prefab(Clone)";
const std::string kPatchScreen = "updatingpatch02prefab(Clone)";
const std::string kUpdaterEnd = "UpdateFromServer更新结束NativeExtern.updateFinish：True";
const std::string kPatchEnd = "UpdatingPatch更新结束NativeExtern.updateFinish：True";
const glm::vec3 kLowered{0.0f, -100.0f, 0.0f};
// Where the patch template puts its screen.
const glm::vec3 kPatchTemplatePosition{3.0f, 4.0f, 0.0f};

class LoadDllStagesTest : public halvo::testing::BootTest {
 protected:
  void SetUp() override {
    BootTest::SetUp();
    flag_subscription_ = player().log().subscribe([this](const std::string& text, const std::string&, engine::LogLevel) {
      flag_by_line_.emplace_back(text, NativeExtern::updateFinish);
    });
  }
  void TearDown() override {
    player().log().unsubscribe(flag_subscription_);
    BootTest::TearDown();
  }

  // From the line first on, the lines at which updateFinish reads otherwise
  // than at the line before: where the boot cleared or someone set it.
  std::vector<std::string> flag_changes_from(const std::string& first) const {
    std::vector<std::string> changes;
    bool reached = false;
    bool before = false;
    for (const auto& [text, flag] : flag_by_line_) {
      reached = reached || text == first;
      if (reached && flag != before) changes.push_back(text);
      before = flag;
    }
    return changes;
  }
  // log_between with each line as "I text" (informational) or "E text" (error).
  std::vector<std::string> leveled_between(const std::string& first, const std::string& last) const {
    const std::vector<std::string> texts = log_texts();
    const auto begin = std::find(texts.begin(), texts.end(), first) - texts.begin();
    const std::vector<std::string> leveled = leveled_log();
    const auto count = static_cast<std::ptrdiff_t>(log_between(first, last).size());
    return std::vector<std::string>(leveled.begin() + begin, leveled.begin() + begin + count);
  }
  std::vector<std::string> modules_lines(std::size_t first, std::size_t last) const {
    std::vector<std::string> lines;
    for (std::size_t module = first; module <= last; ++module) {
      for (const std::string& line : module_lines(kBootModules[module])) lines.push_back(line);
    }
    return lines;
  }
  bool fetched(const std::string& relative) {
    const std::vector<std::string> paths = requests().fetched();
    return std::find(paths.begin(), paths.end(), packaged_prefix() + relative) != paths.end();
  }
  std::vector<std::string> lines_at(engine::LogLevel level) const {
    std::vector<std::string> texts;
    for (const engine::LogLine& line : log_lines()) {
      if (line.level == level) texts.push_back(line.text);
    }
    return texts;
  }
  engine::RectTransform& root_canvas() { return *find("Canvas")->get_component<engine::RectTransform>(); }
  // Sets updateFinish once the boot has shown the updater screen.
  void finish_updater_stage() {
    ASSERT_TRUE(run_until([&] { return find("Canvas/" + kUpdaterScreen) != nullptr; }));
    NativeExtern::updateFinish = true;
  }

 private:
  engine::Log::Subscription flag_subscription_ = 0;
  // Each line logged, with the flag's value as it was written.
  std::vector<std::pair<std::string, bool>> flag_by_line_;
};

TEST_F(LoadDllStagesTest, TheWholeBootWaitsAtEachStageUntilTheFlagIsSet) {
  load_boot_scene();
  ASSERT_TRUE(run_until([&] { return find("Canvas/" + kUpdaterScreen) != nullptr; }));
  run_frames(30);
  EXPECT_FALSE(logged(kUpdaterEnd));
  EXPECT_FALSE(fetched(code_path(module_file_name("UpdatingPatch"))));
  NativeExtern::updateFinish = true;

  ASSERT_TRUE(run_until_logged("开始updatingPatchPrefab"));
  run_frames(30);
  EXPECT_FALSE(logged(kPatchEnd));
  EXPECT_FALSE(fetched(code_path(module_file_name("FrameworkRes"))));
  NativeExtern::updateFinish = true;
  ASSERT_TRUE(run_until_logged(kLastLine));

  std::vector<std::string> metadata;
  for (const engine::AotAssembly& assembly : engine::aot_assemblies()) {
    metadata.push_back("LoadMetadataForAOTAssembly:" + std::string(assembly.file_name) + ". mode:SuperSet ret:OK");
  }
  EXPECT_TRUE(logged_in_order(concat({
      metadata,
      {"5.2.1.1版本不相同删除旧的：", "同步初始化bin=5", "开始设置Camera", "开始设置Canvas", "开始设置Background",
       "StartGame", "开始this.background.sprite", "加载AB包abFileName=background.ab，资源1=openappbg (Sprite)"},
      module_lines("Updating"),
      {"开始updating01", "加载AB包abFileName=ab00_updatehelp.ab，资源=alltext",
       "加载AB包abFileName=textfonts.ab，资源=textfonts", "加载AB包abFileName=ab01_updating.ab，资源=updating01prefab",
       kUpdaterEnd},
      module_lines("UpdatingPatch"),
      {"开始updatingPatchPrefab", "加载AB包abFileName=ab02_updatingpatch.ab，资源=updatingpatch02prefab", kPatchEnd},
      modules_lines(2, 6),
      {"开始loading", "加载AB包abFileName=ab03_loading.ab，资源=loading03prefab", "当前拷贝的对象名：UIRoot",
       "HalvoGame.Entry醒来：GameRoot(Clone)", "当前拷贝的对象名：GameRoot", "拷贝完成", "退出下载1", kLastLine},
  })));
  EXPECT_EQ(log_texts().back(), kLastLine);
  EXPECT_TRUE(lines_at(engine::LogLevel::Exception).empty());
  EXPECT_TRUE(lines_at(engine::LogLevel::Warning).empty());
  // Every line of a staged boot without failures is informational.
  for (const std::string& line : leveled_between("StartGame", kLastLine)) EXPECT_TRUE(line.starts_with("I ")) << line;
  EXPECT_EQ(flag_changes_from("开始updating01"),
            (std::vector<std::string>{kUpdaterEnd, "开始updatingPatchPrefab", kPatchEnd, "开始loading", kLastLine}));
  EXPECT_EQ(player().script().loaded_modules(), kBootModules);

  // The background, the help texts and fonts left open, the screens placed.
  const std::shared_ptr<engine::Sprite> sprite = find("Canvas/Background")->get_component<engine::Image>()->sprite();
  ASSERT_TRUE(sprite);
  EXPECT_EQ(sprite->name(), "openappbg(Clone)");  // the loader hands out a copy
  EXPECT_TRUE(PlatformForAB::abs.contains("ab00_updatehelp.ab"));
  EXPECT_TRUE(PlatformForAB::abs.contains("textfonts.ab"));
  engine::Transform& updater = find("Canvas/" + kUpdaterScreen)->transform();
  EXPECT_EQ(updater.local_position(), glm::vec3(0.0f));
  EXPECT_EQ(updater.local_rotation(), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
  EXPECT_EQ(updater.local_scale(), glm::vec3(1.0f));
  ASSERT_TRUE(find(kPatchScreen));
  EXPECT_EQ(find(kPatchScreen)->transform().local_position(), kPatchTemplatePosition);

  // The game-entry children, copied under their own names; the template itself is not.
  EXPECT_FALSE(find("loading03prefab"));
  EXPECT_FALSE(find("loading03prefab(Clone)"));
  ASSERT_TRUE(find("UIRoot"));
  ASSERT_TRUE(find("GameRoot"));
  EXPECT_EQ(find("UIRoot")->parent(), nullptr);
  const engine::Canvas* canvas = find("UIRoot")->get_component<engine::Canvas>();
  ASSERT_TRUE(canvas);
  EXPECT_EQ(canvas->world_camera().get(), find("Main Camera")->get_component<engine::Camera>());
}

// "PASS_UPDATE" passes the patch screen over whatever its value.
class PassUpdateTest : public LoadDllStagesTest, public ::testing::WithParamInterface<SharedValue> {};

TEST_P(PassUpdateTest, PassesOverThePatchScreenWithoutClearingTheFlag) {
  load_boot_scene();
  finish_updater_stage();
  NativeExtern::instance->dicDB["PASS_UPDATE"] = GetParam();
  ASSERT_TRUE(run_until_logged(kLastLine));
  EXPECT_EQ(log_between(module_lines("UpdatingPatch").back(), module_lines("FrameworkRes").front()),
            (std::vector<std::string>{module_lines("UpdatingPatch").back(), "UpdatingPatch更新结束,PASS_UPDATE=true",
                                      module_lines("FrameworkRes").front()}));
  EXPECT_FALSE(logged("开始updatingPatchPrefab"));
  EXPECT_FALSE(find(kPatchScreen));
  EXPECT_FALSE(PlatformForAB::abs.contains("ab02_updatingpatch.ab"));
  EXPECT_EQ(player().script().loaded_modules(), kBootModules);
  // The flag stays as the updater stage left it until the game-entry stage.
  EXPECT_EQ(flag_changes_from(kUpdaterEnd), (std::vector<std::string>{kUpdaterEnd, "开始loading", kLastLine}));
}

std::string PassUpdateCaseName(const ::testing::TestParamInfo<SharedValue>& info) {
  static const char* const kNames[] = {"Nil", "False", "Text"};
  return kNames[info.index];
}

INSTANTIATE_TEST_SUITE_P(AnyValue, PassUpdateTest,
                         ::testing::Values(SharedValue(), SharedValue(false), SharedValue(std::string("no"))),
                         PassUpdateCaseName);

// The boot looks for the key once the patch module's load has ended.
TEST_F(LoadDllStagesTest, PassUpdatePutByThePatchModulesOwnLoadCounts) {
  write_module("UpdatingPatch", "NativeExtern.instance.dicDB.PASS_UPDATE = true\nreturn {}");
  load_boot_scene();
  finish_updater_stage();
  ASSERT_TRUE(run_until_logged(module_lines("FrameworkRes").front()));
  EXPECT_TRUE(logged_in_order({module_lines("UpdatingPatch").back(), "UpdatingPatch更新结束,PASS_UPDATE=true"}));
  EXPECT_FALSE(find(kPatchScreen));
}

TEST_F(LoadDllStagesTest, WithoutALiveSharedStateComponentThePatchScreenIsShown) {
  load_boot_scene();
  finish_updater_stage();
  // The key is there, but on a component that is gone.
  NativeExtern::instance->dicDB["PASS_UPDATE"] = true;
  player().scene().destroy(*find("NativeExtern"));
  ASSERT_TRUE(run_until_logged("开始updatingPatchPrefab"));
  EXPECT_FALSE(logged("UpdatingPatch更新结束,PASS_UPDATE=true"));
  EXPECT_TRUE(find(kPatchScreen));
  EXPECT_TRUE(boot_to_end());
}

struct CanvasCase {
  const char* name;
  float width;
  float height;
  bool lowered;
};

class CanvasRatioTest : public LoadDllStagesTest, public ::testing::WithParamInterface<CanvasCase> {};

TEST_P(CanvasRatioTest, OnlyARatioBelowOneAndAHalfLowersTheScreens) {
  load_boot_scene();
  root_canvas().set_size(GetParam().width, GetParam().height);
  ASSERT_TRUE(boot_to_end());
  EXPECT_EQ(find("Canvas/" + kUpdaterScreen)->transform().local_position(),
            GetParam().lowered ? kLowered : glm::vec3(0.0f));
  EXPECT_EQ(find(kPatchScreen)->transform().local_position(), GetParam().lowered ? kLowered : kPatchTemplatePosition);
}

INSTANTIATE_TEST_SUITE_P(Ratios, CanvasRatioTest,
                         ::testing::Values(CanvasCase{"Exactly", 1620.0f, 1080.0f, false},
                                           CanvasCase{"JustBelow", 1619.5f, 1080.0f, true},
                                           CanvasCase{"Portrait", 1080.0f, 1920.0f, true},
                                           CanvasCase{"ZeroHeight", 1920.0f, 0.0f, false},
                                           CanvasCase{"NoSize", 0.0f, 0.0f, false}),
                         [](const auto& test) { return std::string(test.param.name); });

struct BackgroundCase {
  const char* name;
  bool archive;  // else the archive holds no "openappbg"
  const char* error;
};

class MissingBackgroundTest : public LoadDllStagesTest, public ::testing::WithParamInterface<BackgroundCase> {};

TEST_P(MissingBackgroundTest, LeavesTheImageWithoutASpriteAndBootsOn) {
  if (GetParam().archive) {
    write_archive("background.ab", ArchiveBuilder().sprite("otherbg", 8, 8));
  } else {
    remove_packaged(archive_path("background.ab"));
  }
  load_boot_scene();
  ASSERT_TRUE(boot_to_end());
  EXPECT_EQ(leveled_between("开始this.background.sprite", module_lines("Updating").front()),
            (std::vector<std::string>{"I 开始this.background.sprite", "I 加载AB包abFileName=background.ab，资源=openappbg",
                                      std::string("E ") + GetParam().error, "I " + module_lines("Updating").front()}));
  EXPECT_FALSE(find("Canvas/Background")->get_component<engine::Image>()->sprite());
  EXPECT_EQ(player().script().loaded_modules(), kBootModules);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MissingBackgroundTest,
    ::testing::Values(BackgroundCase{"Archive", false, "找不到AB包：background.ab"},
                      BackgroundCase{"Sprite", true, "AB包:background.ab里没有文件：openappbg"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(LoadDllStagesTest, AnUnsetBackgroundIsReportedAfterItsArchiveIsOpened) {
  load_scene(R"json([
    {"name": "Main Camera", "components": [{"type": "Camera"}]},
    {"name": "Canvas", "rect": {"width": 1920, "height": 1080}, "components": [{"type": "Canvas"}],
     "children": [{"name": "Background"}]},
    {"name": "LoadDll", "components": [{"type": "LoadDll"}]}
  ])json");
  ASSERT_TRUE(boot_to_end());
  // The failure is an informational line.
  EXPECT_EQ(leveled_between("开始this.background.sprite", module_lines("Updating").front()),
            (std::vector<std::string>{"I 开始this.background.sprite", "I 加载AB包abFileName=background.ab，资源=openappbg",
                                      "I 加载AB包abFileName=background.ab，资源1=openappbg (Sprite)",
                                      "I 加载AB包abFileName=background.ab，资源2=openappbg (Sprite)",
                                      "I openappbg ERRthe object has been destroyed or was never set",
                                      "I " + module_lines("Updating").front()}));
  EXPECT_TRUE(PlatformForAB::abs.contains("background.ab"));
  EXPECT_EQ(player().script().loaded_modules(), kBootModules);
}

TEST_F(LoadDllStagesTest, AMissingUpdaterScreenSetsTheFlagItself) {
  remove_packaged(archive_path("ab01_updating.ab"));
  load_boot_scene();
  ASSERT_TRUE(run_until_logged(module_lines("UpdatingPatch").front()));
  EXPECT_EQ(leveled_between("加载AB包abFileName=ab01_updating.ab，资源=updating01prefab", kUpdaterEnd),
            (std::vector<std::string>{"I 加载AB包abFileName=ab01_updating.ab，资源=updating01prefab",
                                      "E 找不到AB包：ab01_updating.ab",
                                      "E 退出下载4the updater screen updating01Prefab was not loaded", "I " + kUpdaterEnd}));
  EXPECT_EQ(lines_at(engine::LogLevel::Error).back(), "退出下载4the updater screen updating01Prefab was not loaded");
  EXPECT_TRUE(boot_to_end());
}

TEST_F(LoadDllStagesTest, AMissingPatchScreenSetsTheFlagItself) {
  remove_packaged(archive_path("ab02_updatingpatch.ab"));
  load_boot_scene();
  finish_updater_stage();
  ASSERT_TRUE(run_until_logged(kLastLine));
  EXPECT_EQ(leveled_between("开始updatingPatchPrefab", module_lines("FrameworkRes").front()),
            (std::vector<std::string>{"I 开始updatingPatchPrefab",
                                      "I 加载AB包abFileName=ab02_updatingpatch.ab，资源=updatingpatch02prefab",
                                      "E 找不到AB包：ab02_updatingpatch.ab", "I " + kPatchEnd,
                                      "I " + module_lines("FrameworkRes").front()}));
  EXPECT_EQ(player().script().loaded_modules(), kBootModules);
}

// The flag is cleared before the help texts load: loaded code that ends its
// stage while they load is not undone.
TEST_F(LoadDllStagesTest, AFlagSetWhileTheHelpTextsLoadEndsTheUpdaterStage) {
  load_boot_scene();
  ASSERT_TRUE(run_until_logged("开始updating01"));
  NativeExtern::updateFinish = true;
  ASSERT_TRUE(run_until_logged(kUpdaterEnd));
  EXPECT_TRUE(logged_in_order({"开始updating01", "加载AB包abFileName=ab00_updatehelp.ab，资源2=alltext (TextAsset)",
                               "加载AB包abFileName=textfonts.ab，资源2=textfonts (TextAsset)",
                               "加载AB包abFileName=ab01_updating.ab，资源=updating01prefab", kUpdaterEnd}));
}

// Without a root canvas rectangle the updater screen cannot be placed (the
// flag is set), and the patch callback's failure ends the staged boot.
TEST_F(LoadDllStagesTest, WithoutARootCanvasRectangleThePatchStageEndsTheBoot) {
  load_scene(R"json([
    {"name": "Main Camera", "components": [{"type": "Camera"}]},
    {"name": "Canvas", "components": [{"type": "Canvas"}],
     "children": [{"name": "Background", "components": [{"type": "Image"}]}]},
    {"name": "LoadDll", "components": [{"type": "LoadDll"}]}
  ])json");
  ASSERT_TRUE(run_until_logged("开始updatingPatchPrefab"));
  run_frames(60);
  const std::string failure = "Unhandled exception: the object has been destroyed or was never set";
  EXPECT_TRUE(logged_in_order({"退出下载4the object has been destroyed or was never set", kUpdaterEnd,
                               module_lines("UpdatingPatch").back(), "开始updatingPatchPrefab",
                               "加载AB包abFileName=ab02_updatingpatch.ab，资源=updatingpatch02prefab", failure}));
  EXPECT_EQ(lines_at(engine::LogLevel::Exception), std::vector<std::string>{failure});
  EXPECT_EQ(log_texts().back(), failure);
  // The updater screen stays where the failure left it, the patch screen at the root.
  EXPECT_TRUE(find(kUpdaterScreen));
  EXPECT_TRUE(find(kPatchScreen));
  EXPECT_FALSE(fetched(code_path(module_file_name("FrameworkRes"))));
  EXPECT_EQ(player().script().loaded_modules(), (std::vector<std::string>{"Updating", "UpdatingPatch"}));
  EXPECT_FALSE(NativeExtern::updateFinish);  // cleared for the patch stage, and left so
}

struct LoadingCase {
  const char* name;
  // The children of the game-entry template, as JSON; none: no archive.
  const char* children;
  // The lines after the template's load line up to the last line, leveled.
  std::vector<std::string> lines;
  // The first line at which the callback has set updateFinish; none: the boot's last line.
  std::optional<std::string> flag_set_at;
  // Root objects made by the copy, and whether each has the boot camera.
  std::vector<std::pair<std::string, bool>> copies;
};

class GameEntryTest : public LoadDllStagesTest, public ::testing::WithParamInterface<LoadingCase> {};

TEST_P(GameEntryTest, CopiesTheChildrenAndEndsTheBoot) {
  const LoadingCase& test = GetParam();
  if (test.children) {
    write_archive("ab03_loading.ab",
                  ArchiveBuilder().template_object(
                      "loading03prefab", std::string(R"({"name": "loading03Prefab", "children": )") + test.children +
                                             "}"));
  } else {
    remove_packaged(archive_path("ab03_loading.ab"));
  }
  load_boot_scene();
  ASSERT_TRUE(boot_to_end());
  EXPECT_EQ(leveled_between("开始loading", kLastLine),
            concat({{"I 开始loading", "I 加载AB包abFileName=ab03_loading.ab，资源=loading03prefab"}, test.lines,
                    {std::string("I ") + kLastLine}}));
  EXPECT_EQ(log_texts().back(), kLastLine);
  EXPECT_EQ(flag_changes_from("开始loading"),
            (std::vector<std::string>{"开始loading", test.flag_set_at.value_or(kLastLine)}));

  const engine::Camera* camera = find("Main Camera")->get_component<engine::Camera>();
  std::vector<std::pair<std::string, bool>> copies;
  const auto& roots = player().scene().roots();
  const auto first_copy = std::find_if(roots.begin(), roots.end(), [](const auto& root) {
    return root->name() == kPatchScreen;
  });
  ASSERT_NE(first_copy, roots.end());
  for (auto root = first_copy + 1; root != roots.end(); ++root) {
    const engine::Canvas* canvas = (*root)->get_component<engine::Canvas>();
    copies.emplace_back((*root)->name(), canvas && canvas->world_camera().get() == camera);
  }
  EXPECT_EQ(copies, test.copies);
}

const std::string kCopied = "I 当前拷贝的对象名：";
const std::string kNoCanvas = "the copy of UIRoot has no canvas";
const std::string kNoTemplate = "the game-entry template loading03Prefab was not loaded";

INSTANTIATE_TEST_SUITE_P(
    Templates, GameEntryTest,
    ::testing::Values(
        LoadingCase{"NoChildren", "[]", {"I 拷贝完成", "I 退出下载1"}, std::nullopt, {}},
        LoadingCase{"NoTemplate", nullptr, {"E 找不到AB包：ab03_loading.ab", "E " + kNoTemplate, "I 退出下载1"},
                    kNoTemplate, {}},
        LoadingCase{"UIRootWithoutCanvas",
                    R"([{"name": "Before"}, {"name": "UIRoot"}, {"name": "After", "components": [{"type": "Canvas"}]}])",
                    {kCopied + "Before", kCopied + "UIRoot", "E " + kNoCanvas, "I 退出下载1"}, kNoCanvas,
                    {{"Before", false}, {"UIRoot", false}}},
        LoadingCase{"NamesComparedExactly",
                    R"([{"name": "UIRoot", "components": [{"type": "Canvas"}]},
                        {"name": "uiroot", "components": [{"type": "Canvas"}]},
                        {"name": "UIRoot", "components": [{"type": "Canvas"}]}])",
                    {kCopied + "UIRoot", kCopied + "uiroot", kCopied + "UIRoot", "I 拷贝完成", "I 退出下载1"},
                    std::nullopt, {{"UIRoot", true}, {"uiroot", false}, {"UIRoot", true}}}),
    [](const auto& test) { return std::string(test.param.name); });

struct ServerPathCase {
  const char* name;
  const char* server_path;
};

class ServerPathTest : public LoadDllStagesTest, public ::testing::WithParamInterface<ServerPathCase> {};

TEST_P(ServerPathTest, AChangeDuringTheUpdaterStageNamesTheModulesAfterIt) {
  load_boot_scene();
  ASSERT_TRUE(run_until_logged("开始updating01"));
  NativeExtern::serverPath = GetParam().server_path;
  for (std::size_t module = 1; module < kBootModules.size(); ++module) {
    write_module(kBootModules[module], "return {}");
  }
  ASSERT_TRUE(boot_to_end());
  std::vector<std::string> attempts;
  for (const std::string& text : log_texts()) {
    if (text.starts_with("\uFEFF加载")) attempts.push_back(text);
  }
  std::vector<std::string> expected{"\uFEFF加载" + code_path("5_2_1Updating.dll.bytes")};
  for (std::size_t module = 1; module < kBootModules.size(); ++module) {
    expected.push_back("\uFEFF加载" + code_path(GetParam().server_path + kBootModules[module] + ".dll.bytes"));
  }
  EXPECT_EQ(attempts, expected);
  EXPECT_EQ(player().script().loaded_modules(), kBootModules);
}

INSTANTIATE_TEST_SUITE_P(Values, ServerPathTest,
                         ::testing::Values(ServerPathCase{"Other", "6_0_0"}, ServerPathCase{"Empty", ""}),
                         [](const auto& test) { return std::string(test.param.name); });

// The loaded code's side played by the modules themselves: each stage
// screen carries a behaviour of its module that ends the stage.
TEST_F(LoadDllStagesTest, TheLoadedCodeEndsTheUpdaterAndPatchStages) {
  for (const std::string module : {"Updating", "UpdatingPatch"}) {
    write_module(module, R"lua(
      return {
        Screen = {
          Start = function(self)
            await(engine.time.delay(500))
            engine.log.info(self.gameObject:name() .. "：结束")
            NativeExtern.updateFinish = true
          end,
        },
      })lua");
  }
  write_archive("ab01_updating.ab", ArchiveBuilder().template_object("updating01prefab", R"json(
    {"name": "updating01Prefab", "components": [{"type": "script", "class": "Updating.Screen"}]})json"));
  write_archive("ab02_updatingpatch.ab", ArchiveBuilder().template_object("updatingpatch02prefab", R"json(
    {"name": "updatingPatch02Prefab", "components": [{"type": "script", "class": "UpdatingPatch.Screen"}]})json"));
  load_boot_scene();
  ASSERT_TRUE(run_until_logged(kLastLine));
  EXPECT_TRUE(logged_in_order(concat({{"开始updating01", kUpdaterScreen + "：结束", kUpdaterEnd},
                                      module_lines("UpdatingPatch"),
                                      {"开始updatingPatchPrefab", kPatchScreen + "：结束", kPatchEnd, kLastLine}})));
  EXPECT_TRUE(lines_at(engine::LogLevel::Exception).empty());
}

}  // namespace
