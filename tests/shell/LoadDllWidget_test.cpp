/*
 * Calls single methods of a LoadDll component directly, with no start-up around them: the two
 * widget entries that set a preference, the deletion of downloaded files, and the routine that
 * turns a transform. The component hangs on an object that is not part of a scene, and
 * LoadDllBootTestAccess reaches the methods that tests cannot call by themselves. Results are read
 * from the preferences, the exact log, the files on disk and the rotation of the object.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "LoadDll.h"
#include "NativeExtern.h"
#include "boot_installation.h"
#include "engine/errors.h"
#include "engine/frame_loop.h"
#include "engine/player.h"
#include "engine/prefs.h"
#include "engine/scene.h"
#include "scripted_requests.h"

namespace {

using Access = LoadDllBootTestAccess;

// A boot component on an object outside the scene: no creation handler, so no boot.
class LoadDllWidgetTest : public halvo::testing::ScriptedRequestTest {
 protected:
  // Has to be declared before the reference below, since members are initialised in this order.
  // The object owns the component, so it also keeps that reference valid.
  std::shared_ptr<engine::GameObject> object = std::make_shared<engine::GameObject>("Boot");
  LoadDll& boot = object->add_component<LoadDll>();
};

// The call is a plain function pointer, which a lambda without captures converts to, so both
// entries run through one test body. The other key belongs to the other entry and must stay unset.
struct EntryCase {
  const char* name;
  void (*call)(LoadDll&, const std::optional<std::string>&);
  const char* key;
  const char* other_key;
  const char* line;
};

class WidgetEntryTest : public LoadDllWidgetTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(WidgetEntryTest, SetsItsFlagAndLogsWhateverTheArgument) {
  const EntryCase& entry = GetParam();
  for (const std::optional<std::string>& param : {std::optional<std::string>(), std::optional<std::string>(""),
                                                   std::optional<std::string>("anything")}) {
    // The key and the log are cleared on each pass, so that the 1 and the single line come from
    // this call and not from the one before.
    player().prefs().delete_key(entry.key);
    clear_log();
    entry.call(boot, param);
    EXPECT_EQ(player().prefs().get_int(entry.key, 0), 1);
    EXPECT_EQ(log_texts(), std::vector<std::string>{entry.line});
  }
  // Holds after all three calls: neither entry writes the key of the other.
  EXPECT_FALSE(player().prefs().has_key(entry.other_key));
}

using Param = const std::optional<std::string>&;

INSTANTIATE_TEST_SUITE_P(
    Entries, WidgetEntryTest,
    ::testing::Values(EntryCase{"QuickStart", [](LoadDll& target, Param param) { target.QuickStart(param); },
                                "快速进入", "特惠礼包", "@1031 这边对小组件快速开始操作赋值"},
                      EntryCase{"OpenSpecialGiftPanel",
                                [](LoadDll& target, Param param) { target.OpenSpecialGiftPanel(param); }, "特惠礼包",
                                "快速进入", "@1031 这边对小组件打开商店操作赋值"}),
    [](const auto& test) { return std::string(test.param.name); });

class DeleteAllFileTest : public LoadDllWidgetTest {
 protected:
  // Ends in a slash because the expected log lines are built by appending folder and file names to
  // it.
  std::string folder() const { return data_folder() + "/"; }
  bool exists(const std::string& path) const { return std::filesystem::exists(path); }
};

TEST_F(DeleteAllFileTest, KeepsThePatchModuleOfTheCodeFolderOnly) {
  const std::string code = folder() + "Code/";
  const std::string patch = data().write("Code/AndroidQelvan/5_2_1UpdatingPatch.dll.bytes", "patch");
  const std::string updating = data().write("Code/AndroidQelvan/5_2_1Updating.dll.bytes", "updating");
  Access::DeleteAllFile(boot);
  // The patch module gets the deletion line first and the line that spares it afterwards, so a
  // deletion line alone does not prove that a file is gone. The missing AssetBundles folder is
  // reported as False and does not stop the work on Code.
  EXPECT_EQ(log_texts(), (std::vector<std::string>{
                             "检测到需要删除旧的11",
                             "有没目录" + folder() + "AssetBundles/,=False",
                             "有没目录" + code + ",=True",
                             "删除旧的文件：" + updating,
                             "删除旧的文件：" + patch,
                             "UpdatingPatch.dll.bytes不能删除：" + patch,
                         }));
  EXPECT_TRUE(exists(patch));
  EXPECT_FALSE(exists(updating));
  EXPECT_TRUE(exists(code + "AndroidQelvan"));  // folders stay
  // Stores the current version under the key that the start-up compares, so a later start with the
  // same version finds them equal.
  EXPECT_EQ(player().prefs().get_string("DeleteAllFileLoadDllVersion"), NativeExtern::appVersion);
  EXPECT_EQ(player().prefs().get_int("LoadResFromStreammingAssetsPath"), 1);
}

TEST_F(DeleteAllFileTest, DeletesEveryFileOfTheArchiveFolder) {
  const std::string archives = folder() + "AssetBundles/";
  // The same file name that is spared below Code. Here it must go, as the exception belongs to the
  // code folder and not to the name alone.
  const std::string patch = data().write("AssetBundles/Linux/5_2_1UpdatingPatch.dll.bytes", "patch");
  const std::string archive = data().write("AssetBundles/Linux/deep/background.ab", "archive");
  const std::string bare = data().write("AssetBundles/README", "no extension");
  Access::DeleteAllFile(boot);
  EXPECT_EQ(log_texts(), (std::vector<std::string>{
                             "检测到需要删除旧的11",
                             "有没目录" + archives + ",=True",
                             "删除旧的文件：" + patch,
                             "删除旧的文件：" + archive,
                             "删除旧的文件：" + bare,
                             "有没目录" + folder() + "Code/,=False",
                         }));
  EXPECT_FALSE(exists(patch));
  EXPECT_FALSE(exists(archive));
  EXPECT_FALSE(exists(bare));
  // Files go at any depth, but the folders that held them remain.
  EXPECT_TRUE(exists(archives + "Linux/deep"));
}

TEST_F(LoadDllWidgetTest, CircleTurnsTenDegreesAtTheStartAndAtEveryEndOfFrame) {
  // Compares with a turn of -10 degrees per step about z. The dot product of two unit quaternions
  // is the cosine of half the angle between them, so one step too many or too few gives cos 5° =
  // 0.996 and fails. The absolute value is needed because q and -q are the same rotation.
  auto turned = [&](int steps) {
    const glm::quat expected = glm::angleAxis(glm::radians(-10.0f * static_cast<float>(steps)), glm::vec3(0, 0, 1));
    return std::abs(glm::dot(object->transform().local_rotation(), expected)) > 0.99999f;
  };
  // Stepped by hand: the same wait object at every step.
  engine::Routine routine = Access::Circle(boot, nullptr);
  // The routine was given no transform, and the checks below find the turn on the component's own
  // object. The first step turns before it yields, so one step already means ten degrees.
  ASSERT_TRUE(routine.move_next());
  const engine::Yielded first = routine.current();
  ASSERT_TRUE(std::dynamic_pointer_cast<engine::WaitForEndOfFrame>(first));
  EXPECT_TRUE(turned(1));
  for (int step = 2; step <= 4; ++step) {
    ASSERT_TRUE(routine.move_next());
    // Compares addresses: the routine yields one wait object again and again instead of making one
    // per frame.
    EXPECT_EQ(routine.current().get(), first.get());
    EXPECT_TRUE(turned(step));
  }
  EXPECT_THROW(routine.reset(), engine::NotSupportedError);

  // Stepped by the frame loop: once when started, then at each end of frame.
  object->transform().set_local_rotation(glm::quat(1, 0, 0, 0));
  // The rotation was just set back to none, so the count starts anew. This time the transform is
  // passed in explicitly.
  player().loop().start_routine(Access::Circle(boot, &object->transform()));
  EXPECT_TRUE(turned(1));
  // After n frames there are n + 1 turns, as the start counts for one. Forty frames make 41 turns
  // or 410 degrees, so the check also covers passing a full circle.
  for (int frames = 1; frames <= 40; ++frames) {
    run_frames(1);
    EXPECT_TRUE(turned(frames + 1)) << frames << " ends of frame";
  }
}

}  // namespace
