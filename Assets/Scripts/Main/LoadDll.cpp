// The boot component's start-up: the creation handler and the start-up
// sequence, StartHalvo, the widget entry points, the old-file purge and the
// rotation routine.

#include "LoadDll.h"

#include <exception>
#include <string>

#include "AsyncFileInfoMain.h"
#include "LoadAB.h"
#include "NativeExtern.h"
#include "engine/errors.h"
#include "engine/fs.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/prefs.h"
#include "engine/screen.h"
#include "engine/text.h"

namespace {

constexpr const char* kEditionMarkerKey = "因为Torvesk和官包包名一样所以这里做一个排斥";
constexpr const char* kEditionMarkerFile = "UpdateAndroidQelvan.json";
constexpr const char* kOfficialIdentifier = "com.qv.tessarine.orvale";
constexpr const char* kDeletedVersionKey = "DeleteAllFileLoadDllVersion";

// The T on the object at a hierarchy path; none when the object lacks one.
template <class T>
engine::Ref<T> ComponentAtPath(const std::string& path) {
  engine::GameObject* object = engine::player().scene().find(path);
  if (!object) throw engine::NullReferenceError("there is no object at \"" + path + "\"");
  return engine::Ref<T>(object->get_component<T>());
}

// Deletes every listed file of folder, except those whose path holds kept
// (when kept is given).
void DeleteFilesUnder(const std::string& folder, const char* kept) {
  const bool exists = engine::fs::directory_exists(folder);
  engine::log_info("有没目录" + folder + ",=" + engine::bool_text(exists));
  if (!exists) return;
  for (const std::string& file : engine::fs::list_files_recursive(folder)) {
    engine::log_info("删除旧的文件：" + file);
    if (kept && file.find(kept) != std::string::npos) {
      engine::log_info(std::string(kept) + "不能删除：" + file);
      continue;
    }
    if (engine::fs::file_exists(file)) {
      engine::fs::delete_file(file);
    } else {
      engine::log_info("没有旧的文件：" + file);
    }
  }
}

}  // namespace

void LoadDll::load_fields(const engine::FieldSource& fields) {
  mainCamera = engine::component_field<engine::Camera>(fields, "LoadDll", "mainCamera", "Camera");
  background = engine::component_field<engine::Image>(fields, "LoadDll", "background", "Image");
  rootRectT = engine::component_field<engine::RectTransform>(fields, "LoadDll", "rootRectT", "RectTransform");
}

void LoadDll::awake() { engine::start(StartUp(), kStartUpBody); }

// A failure in any step ends the body; engine::start reports it as an
// unhandled exception, and the boot goes no further.
engine::Task<void> LoadDll::StartUp() {
  auto keep_alive = shared_from_this();
  instance = engine::Ref<LoadDll>(this);
  engine::Scene& scene = engine::player().scene();
  if (!scene.find_first_component<NativeExtern>()) {
    scene.create_object("NativeExtern").add_component<NativeExtern>();
  }
  co_await LoadMetadataForAOTAssemblies();

  const bool marker_file = co_await AsyncFileInfoMain::FileExistsAsync(kEditionMarkerFile);
  engine::Preferences& prefs = engine::player().prefs();
  if (marker_file && engine::player().app().identifier() == kOfficialIdentifier) {
    engine::log_info("是官包");
    prefs.set_int(kEditionMarkerKey, 1);
  } else {
    prefs.delete_key(kEditionMarkerKey);
  }

  if (NativeExtern::appVersion != prefs.get_string(kDeletedVersionKey, "")) {
    engine::log_info(NativeExtern::appVersion + "版本不相同删除旧的：" + prefs.get_string("LastVersionUpdatingPatch", ""));
  }
  engine::log_info("同步初始化bin=5");
  StartHalvo();
}

void LoadDll::StartHalvo() {
  engine::log_info("开始设置Camera");
  try {
    if (!mainCamera) mainCamera = ComponentAtPath<engine::Camera>("Main Camera");
    engine::log_info("开始设置Canvas");
    if (!rootRectT) rootRectT = ComponentAtPath<engine::RectTransform>("Canvas");
    engine::log_info("开始设置Background");
    if (!background) background = ComponentAtPath<engine::Image>("Canvas/Background");
  } catch (const std::exception& failure) {
    engine::log_error(std::string("程序控件问题：") + failure.what());
  }

  engine::Screen& screen = engine::player().screen();
  screen.set_auto_rotation();
  screen.set_auto_rotation_allowed(engine::ScreenOrientation::LandscapeRight, true);
  screen.set_auto_rotation_allowed(engine::ScreenOrientation::LandscapeLeft, true);
  screen.set_auto_rotation_allowed(engine::ScreenOrientation::Portrait, false);
  screen.set_auto_rotation_allowed(engine::ScreenOrientation::PortraitUpsideDown, false);

  engine::log_info("StartGame");
  // Never awaited: a failure inside it ends only the staged boot.
  engine::start(StartGame(), kStartGameBody);
}

void LoadDll::QuickStart(const std::optional<std::string>&) {
  engine::player().prefs().set_bool("快速进入", true);
  engine::log_info("@1031 这边对小组件快速开始操作赋值");
}

void LoadDll::OpenSpecialGiftPanel(const std::optional<std::string>&) {
  engine::player().prefs().set_bool("特惠礼包", true);
  engine::log_info("@1031 这边对小组件打开商店操作赋值");
}

void LoadDll::DeleteAllFile() {
  engine::Preferences& prefs = engine::player().prefs();
  prefs.set_string(kDeletedVersionKey, NativeExtern::appVersion);
  prefs.set_bool("LoadResFromStreammingAssetsPath", true);
  engine::log_info("检测到需要删除旧的11");
  const std::string archives = LoadAB::PersistentDataPath() + "AssetBundles/";
  const std::string code = LoadAB::PersistentDataPath() + "Code/";
  try {
    DeleteFilesUnder(archives, nullptr);
    // In the code folder the patch module is kept.
    DeleteFilesUnder(code, "UpdatingPatch.dll.bytes");
  } catch (const std::exception& failure) {
    engine::log_error(std::string("删除出错：") + failure.what());
  }
}

engine::Routine LoadDll::Circle(engine::Transform*) {
  const engine::Yielded end_of_frame = std::make_shared<engine::WaitForEndOfFrame>();
  while (true) {
    transform().rotate({0.0f, 0.0f, -10.0f});
    co_yield end_of_frame;
  }
}
