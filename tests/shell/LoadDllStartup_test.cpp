/*
 * Boots the player from small JSON scenes and checks what the start-up of LoadDll leaves behind:
 * the order of its log lines, the stored preferences, the allowed screen orientations and the
 * fields of the component. Each test puts its preferences, packaged files and log sinks in place
 * before it loads the scene, because the start-up reads them as it runs. It then runs frames until
 * a known line or exception appears, and that line tells how far the start-up got. Most checks of
 * something that must not happen wait for a later line first, so that the absence means something.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "LoadDll.h"
#include "NativeExtern.h"
#include "boot_installation.h"
#include "engine/app.h"
#include "engine/components.h"
#include "engine/errors.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/prefs.h"
#include "engine/screen.h"

namespace {

using engine::ScreenOrientation;

constexpr const char* kMarkerKey = "因为Torvesk和官包包名一样所以这里做一个排斥";
constexpr const char* kOfficial = "com.qv.tessarine.orvale";
// A value that no start-up writes, to see whether the marker was touched.
constexpr int kUntouched = 7;

// The scene objects at the looked-up paths, and others that the scene's
// fields can name instead.
constexpr const char* kSceneObjects = R"json(
    {"name": "Main Camera", "components": [{"type": "Camera"}]},
    {"name": "Other Camera", "components": [{"type": "Camera"}]},
    {"name": "Canvas", "rect": {"width": 1920, "height": 1080}, "components": [{"type": "Canvas"}],
     "children": [{"name": "Background", "components": [{"type": "Image"}]}]},
    {"name": "Other Canvas", "rect": {"width": 1920, "height": 1080}, "components": [{"type": "Canvas"}],
     "children": [{"name": "Image", "components": [{"type": "Image"}]}]},
)json";

class LoadDllStartupTest : public halvo::testing::BootTest {
 protected:
  // Dereferences the static instance, so a scene with a LoadDll object has to be loaded first.
  LoadDll& boot() { return *LoadDll::instance; }
  // Picks by level, not by text: a failure logged as Error, such as a missing Main Camera, is not
  // in this list.
  std::vector<std::string> exceptions() const {
    std::vector<std::string> texts;
    for (const engine::LogLine& line : log_lines()) {
      if (line.level == engine::LogLevel::Exception) texts.push_back(line.text);
    }
    return texts;
  }
  // All five conditions have to hold, since allowing portrait as well would also let the screen
  // turn to landscape. The tests use a true result as a sign that the start-up got past its reads.
  bool landscape_only() {
    const engine::Screen& screen = player().screen();
    return screen.orientation_mode() == engine::OrientationMode::AutoRotation &&
           screen.auto_rotation_allowed(ScreenOrientation::LandscapeRight) &&
           screen.auto_rotation_allowed(ScreenOrientation::LandscapeLeft) &&
           !screen.auto_rotation_allowed(ScreenOrientation::Portrait) &&
           !screen.auto_rotation_allowed(ScreenOrientation::PortraitUpsideDown);
  }
  // A failure in a step of the start-up ends it there: one unhandled
  // exception, the edition marker untouched, no later step.
  void expect_start_up_ended_by(const std::string& exception) {
    // A failed ASSERT leaves this helper but not the calling test, whose own checks still run.
    ASSERT_TRUE(run_until([&] { return !exceptions().empty(); }, 1000));
    // The extra frames give a start-up that wrongly went on the time to log more or fail again.
    // Without them the checks below could pass just because the later steps had not had their
    // turn.
    run_frames(60);
    EXPECT_EQ(exceptions(), std::vector<std::string>{exception});
    // The exception has to be the last line even after the extra frames, so nothing was logged
    // behind it.
    EXPECT_EQ(log_texts().back(), exception);
    // Holds only if the caller stored kUntouched before loading the scene.
    EXPECT_EQ(player().prefs().get_int(kMarkerKey), kUntouched);
    for (const std::string& text : log_texts()) {
      EXPECT_EQ(text.find("版本不相同删除旧的："), std::string::npos) << text;
      EXPECT_NE(text, "同步初始化bin=5");
      EXPECT_NE(text, "开始设置Camera");
    }
    EXPECT_FALSE(landscape_only());
    // The failure ends the sequence of steps, not the objects: the component and the shared state
    // object both outlive it.
    EXPECT_TRUE(LoadDll::instance);
    EXPECT_TRUE(find("NativeExtern"));
  }
};

// Fails the write of the first line that names the marker file.
class FailingMarkerLineSink final : public engine::LogSink {
 public:
  void write(engine::LogLevel, std::string_view text) override {
    // Matches by the end of the text, so a folder prefix in front of the file name does not
    // matter. The throw comes out of the logging call, which makes a plain log statement the step
    // that fails.
    if (text.ends_with("UpdateAndroidQelvan.json")) throw engine::IoError("the log could not be written");
  }
};

TEST_F(LoadDllStartupTest, MakesTheSharedStateObjectBeforeTheFirstRead) {
  load_boot_scene();
  ASSERT_TRUE(LoadDll::instance);
  EXPECT_EQ(LoadDll::instance->game_object().name(), "LoadDll");
  engine::GameObject* shared = find("NativeExtern");
  ASSERT_TRUE(shared);
  // Compares addresses, so the static instance must be the very component that sits on the object
  // found by name.
  EXPECT_EQ(NativeExtern::instance.get(), shared->get_component<NativeExtern>());
  const std::vector<std::string> texts = log_texts();
  // Stops the test here if lines are missing, as the two index reads below would otherwise run
  // past the end.
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], "AddAotGeneric();");
  EXPECT_EQ(texts[1], "当前加载：" + code_path("Base.Core.dll.bytes"));
  EXPECT_FALSE(landscape_only());  // StartHalvo comes after the reads
}

TEST_F(LoadDllStartupTest, ASceneThatHoldsTheSharedStateObjectGetsNoSecond) {
  load_scene(std::string("[") + kSceneObjects + R"json(
    {"name": "Shared", "components": [{"type": "NativeExtern"}]},
    {"name": "LoadDll", "components": [{"type": "LoadDll"}]}
  ])json");
  ASSERT_TRUE(run_until_logged("StartGame"));
  // The lookup goes by object name. The component sits on an object called "Shared", so a hit here
  // could only be a second object made by the start-up.
  EXPECT_FALSE(find("NativeExtern"));
  EXPECT_EQ(NativeExtern::instance.get(), find("Shared")->get_component<NativeExtern>());
  // Four roots come from kSceneObjects, and "Shared" and "LoadDll" make six. Background and Image
  // are children and do not count. A second state object at the top level would make it seven.
  EXPECT_EQ(player().scene().roots().size(), 6u);
}

// One combination of marker file and application identifier, with the expected answer in the last
// field. Both have to fit for the answer to be true.
struct MarkerCase {
  const char* name;
  bool marker_file;
  const char* identifier;
  bool official;
};

class EditionMarkerTest : public LoadDllStartupTest, public ::testing::WithParamInterface<MarkerCase> {
 protected:
  void customize(engine::PlayerSettings& settings) override {
    // The base settings come first so that the two assignments below have the last word.
    LoadDllStartupTest::customize(settings);
    settings.platform = engine::PlatformKind::Android;
    settings.application_identifier = GetParam().identifier;
  }
};

TEST_P(EditionMarkerTest, IsSetOnlyForTheOfficialIdentifierWithTheMarkerFile) {
  if (GetParam().marker_file) packaged().write("UpdateAndroidQelvan.json", "{}");
  // Seeds the key, so that the cases that are not official show a removal and not merely a key
  // that was never there.
  player().prefs().set_int(kMarkerKey, kUntouched);
  load_boot_scene();
  // This line comes after the edition decision, so once it is logged a missing "是官包" is final.
  ASSERT_TRUE(run_until_logged("同步初始化bin=5"));
  EXPECT_EQ(logged("是官包"), GetParam().official);
  // In the cases that are not official the key is gone altogether: the 7 stored above is neither
  // kept nor turned into 0.
  EXPECT_EQ(player().prefs().has_key(kMarkerKey), GetParam().official);
  if (GetParam().official) {
    EXPECT_EQ(player().prefs().get_int(kMarkerKey), 1);
    EXPECT_TRUE(logged_in_order({"Main的检测文件存不存在4" + packaged_prefix() + "UpdateAndroidQelvan.json", "是官包",
                                 "同步初始化bin=5"}));
  }
  // The installation is the Android player's.
  EXPECT_TRUE(logged("当前加载：Code/AndroidQelvan/Base.Core.dll.bytes"));
}

// The second identifier differs in its last letter and the third in one capital, so the comparison
// has to be exact and mind letter case. The last case has the right identifier but no file.
INSTANTIATE_TEST_SUITE_P(Cases, EditionMarkerTest,
                         ::testing::Values(MarkerCase{"Official", true, kOfficial, true},
                                           MarkerCase{"OtherIdentifier", true, "com.qv.tessarine.orvalf", false},
                                           MarkerCase{"IdentifierInOtherCase", true, "com.qv.Tessarine.orvale", false},
                                           MarkerCase{"NoMarkerFile", false, kOfficial, false}),
                         [](const auto& test) { return std::string(test.param.name); });

struct VersionCase {
  const char* name;
  const char* stored;       // "DeleteAllFileLoadDllVersion", none: not stored
  const char* last_patch;   // "LastVersionUpdatingPatch", none: not stored
  const char* line;         // none: no version line
};

class VersionLineTest : public LoadDllStartupTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionLineTest, IsLoggedWhenTheStoredVersionDiffersAndDeletesNothing) {
  const VersionCase& test = GetParam();
  // A null in the case leaves the key out of the preferences, which is different from storing an
  // empty text.
  if (test.stored) player().prefs().set_string("DeleteAllFileLoadDllVersion", test.stored);
  if (test.last_patch) player().prefs().set_string("LastVersionUpdatingPatch", test.last_patch);
  // An old archive laid out as bait: it must still be there after the version line was logged.
  const std::string downloaded = data().write("AssetBundles/Linux/old.ab", "old");
  load_boot_scene();
  ASSERT_TRUE(run_until_logged("同步初始化bin=5"));
  // All matching lines are gathered rather than looked up, so that a line logged twice fails as
  // well.
  std::vector<std::string> version_lines;
  for (const std::string& text : log_texts()) {
    if (text.find("版本不相同删除旧的：") != std::string::npos) version_lines.push_back(text);
  }
  EXPECT_EQ(version_lines, test.line ? std::vector<std::string>{test.line} : std::vector<std::string>{});
  if (test.line) {
    EXPECT_TRUE(logged_in_order({test.line, "同步初始化bin=5"}));
  }
  EXPECT_TRUE(std::filesystem::exists(downloaded));
  // This is the first line that DeleteAllFile logs, so its absence shows that the deletion was not
  // started.
  EXPECT_FALSE(logged("检测到需要删除旧的11"));
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionLineTest,
                         ::testing::Values(VersionCase{"FirstStart", nullptr, nullptr, "5.2.1.1版本不相同删除旧的："},
                                           VersionCase{"Older", "5.2.0.9", "5.2.0.9p", "5.2.1.1版本不相同删除旧的：5.2.0.9p"},
                                           VersionCase{"Same", "5.2.1.1", "5.2.0.9p", nullptr}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(LoadDllStartupTest, FieldsSetInTheSceneAreKeptAndTheLinesStillLogged) {
  load_scene(std::string("[") + kSceneObjects + R"json(
    {"name": "LoadDll", "components": [{"type": "LoadDll", "mainCamera": {"ref": "Other Camera"},
      "rootRectT": {"ref": "Other Canvas"}, "background": {"ref": "Other Canvas/Image"}}]}
  ])json");
  ASSERT_TRUE(run_until_logged("开始this.background.sprite"));
  // The three setting lines appear although each field already has a value, so they do not show
  // that a lookup took place.
  EXPECT_TRUE(logged_in_order({"同步初始化bin=5", "开始设置Camera", "开始设置Canvas", "开始设置Background", "StartGame",
                               "开始this.background.sprite"}));
  EXPECT_EQ(boot().mainCamera.get(), find("Other Camera")->get_component<engine::Camera>());
  EXPECT_EQ(boot().rootRectT.get(), find("Other Canvas")->get_component<engine::RectTransform>());
  EXPECT_EQ(boot().background.get(), find("Other Canvas/Image")->get_component<engine::Image>());
  EXPECT_TRUE(landscape_only());
  ASSERT_TRUE(boot_to_end());
  // The sprite has to reach the image that the field names. The image at the default path exists
  // too and must stay bare, which rules out a lookup that overrides the scene.
  EXPECT_TRUE(find("Other Canvas/Image")->get_component<engine::Image>()->sprite());
  EXPECT_FALSE(find("Canvas/Background")->get_component<engine::Image>()->sprite());
}

TEST_F(LoadDllStartupTest, WithoutAMainCameraTheLaterLookupsAreSkipped) {
  load_scene(R"json([
    {"name": "Canvas", "rect": {"width": 1920, "height": 1080}, "components": [{"type": "Canvas"}],
     "children": [{"name": "Background", "components": [{"type": "Image"}]}]},
    {"name": "Other Canvas", "rect": {"width": 1920, "height": 1080}},
    {"name": "LoadDll", "components": [{"type": "LoadDll", "rootRectT": {"ref": "Other Canvas"}}]}
  ])json");
  ASSERT_TRUE(run_until_logged("开始this.background.sprite"));
  const std::string failure = "程序控件问题：there is no object at \"Main Camera\"";
  // The exact list between the two lines shows that no Canvas or Background line follows the
  // failure, while the start-up itself goes on to StartGame.
  EXPECT_EQ(log_between("开始设置Camera", "开始this.background.sprite"),
            (std::vector<std::string>{"开始设置Camera", failure, "StartGame", "开始this.background.sprite"}));
  const std::vector<engine::LogLine> lines = log_lines();
  const auto line = std::find_if(lines.begin(), lines.end(), [&](const auto& each) { return each.text == failure; });
  ASSERT_NE(line, lines.end());
  // Error and not Exception: the failure was handled inside the start-up instead of ending it.
  EXPECT_EQ(line->level, engine::LogLevel::Error);
  EXPECT_FALSE(boot().mainCamera);
  // The field set by the scene survives the failed lookup. The background stays empty although
  // Canvas/Background exists, because its step comes after the failing one.
  EXPECT_EQ(boot().rootRectT.get(), find("Other Canvas")->get_component<engine::RectTransform>());
  EXPECT_FALSE(boot().background);
  EXPECT_TRUE(landscape_only());
}

TEST_F(LoadDllStartupTest, AFieldThatNamesAnObjectWithoutItsComponentIsRefused) {
  // The object "Canvas" exists but has no Camera component. The wrong reference makes the loading
  // of the scene fail, rather than leaving an empty field to be filled by the lookup.
  EXPECT_THROW(load_scene(std::string("[") + kSceneObjects + R"json(
    {"name": "LoadDll", "components": [{"type": "LoadDll", "mainCamera": {"ref": "Canvas"}}]}
  ])json"),
               engine::FormatError);
}

TEST_F(LoadDllStartupTest, AMetadataImageThatCannotBeReadEndsTheStartUp) {
  packaged().write("UpdateAndroidQelvan.json", "{}");
  player().prefs().set_int(kMarkerKey, kUntouched);
  // Has to happen before the scene is loaded, since the images are read during the start-up.
  remove_packaged(code_path("Base.System.dll.bytes"));
  load_boot_scene();
  expect_start_up_ended_by("Unhandled exception: the metadata image " + code_path("Base.System.dll.bytes") +
                           " could not be read: both reads gave nothing");
  // The images are taken one after the other: Base.Core was already loaded when Base.System
  // failed, and Base.Extensions was not begun.
  EXPECT_TRUE(logged("LoadMetadataForAOTAssembly:Base.Core.dll. mode:SuperSet ret:OK"));
  EXPECT_FALSE(logged("当前加载：" + code_path("Base.Extensions.dll.bytes")));
}

TEST_F(LoadDllStartupTest, AMarkerProbeThatEndsWithAnExceptionEndsTheStartUp) {
  packaged().write("UpdateAndroidQelvan.json", "{}");
  player().prefs().set_int(kMarkerKey, kUntouched);
  // Added before the scene so that the sink is there when the marker file is first named.
  player().log().add_sink(std::make_shared<FailingMarkerLineSink>());
  load_boot_scene();
  expect_start_up_ended_by("Unhandled exception: the log could not be written");
  // The line that made the sink throw is itself in the log, so this shows which step of the
  // start-up failed.
  EXPECT_TRUE(logged("Main的检测文件存不存在1" + packaged_prefix() + "UpdateAndroidQelvan.json"));
}

}  // namespace
