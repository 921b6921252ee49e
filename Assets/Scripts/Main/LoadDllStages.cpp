// The staged boot: background, the seven code modules with the updater,
// patch and game-entry screens between them, and the screens' callbacks.

#include <array>
#include <exception>
#include <string>
#include <vector>

#include "AsyncFileInfoMain.h"
#include "LoadAB.h"
#include "LoadDll.h"
#include "NativeExtern.h"
#include "engine/assets.h"
#include "engine/errors.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/text.h"

namespace {

// serverPath is read anew for each module: the loaded code may change it.
std::string ModuleFileName(const char* module) { return NativeExtern::serverPath + module + ".dll.bytes"; }

engine::Task<void> WaitForUpdateFinish() {
  return AsyncFileInfoMain::WaitUntil([] { return NativeExtern::updateFinish; });
}

std::string UpdateFinishText() { return engine::bool_text(NativeExtern::updateFinish); }

// Screens sit lower on a root canvas narrower than 3:2. A zero height gives
// an infinite or not-a-number quotient, which is not below.
bool BelowLandscapeRatio(const engine::RectTransform& canvas) { return canvas.width() / canvas.height() < 1.5f; }

const glm::vec3 kLowered{0.0f, -100.0f, 0.0f};

}  // namespace

engine::Task<void> LoadDll::StartGame() {
  auto keep_alive = shared_from_this();
  std::shared_ptr<LoadAB> loader = LoadAB::Instance();

  engine::log_info("开始this.background.sprite");
  try {
    const engine::Ref<engine::Image> image = background;
    std::shared_ptr<engine::Sprite> sprite = co_await loader->LoadSpriteAsync("background.ab", "openappbg", false);
    (*image).set_sprite(std::move(sprite));
  } catch (const engine::CancelledError&) {
    throw;
  } catch (const std::exception& failure) {
    engine::log_info(std::string("openappbg ERR") + failure.what());
  }

  co_await LoadOneDll(ModuleFileName(kModules[0]));
  NativeExtern::updateFinish = false;
  engine::log_info("开始updating01");
  co_await loader->LoadGameObject<engine::TextAsset>("AB00_UpdateHelp.ab", "alltext", true);
  co_await loader->LoadGameObject<engine::TextAsset>("TextFonts.ab", "textfonts", true);
  loader->LoadGameObject<engine::GameObject>(
      "AB01_Updating.ab", "updating01Prefab", [this](std::shared_ptr<engine::GameObject> screen) {
        UpdatingCallback(std::move(screen));
      });
  co_await WaitForUpdateFinish();
  engine::log_info("UpdateFromServer更新结束NativeExtern.updateFinish：" + UpdateFinishText());

  co_await LoadOneDll(ModuleFileName(kModules[1]));
  const NativeExtern* shared = NativeExtern::instance.get();
  if (shared && shared->dicDB.contains("PASS_UPDATE")) {
    engine::log_info("UpdatingPatch更新结束,PASS_UPDATE=true");
  } else {
    NativeExtern::updateFinish = false;
    engine::log_info("开始updatingPatchPrefab");
    loader->LoadGameObject<engine::GameObject>(
        "AB02_UpdatingPatch.ab", "updatingPatch02Prefab", [this](std::shared_ptr<engine::GameObject> screen) {
          UpdatingPatchCallback(std::move(screen));
        });
    co_await WaitForUpdateFinish();
    engine::log_info("UpdatingPatch更新结束NativeExtern.updateFinish：" + UpdateFinishText());
  }

  for (std::size_t module = 2; module < kModules.size(); ++module) co_await LoadOneDll(ModuleFileName(kModules[module]));

  NativeExtern::updateFinish = false;
  engine::log_info("开始loading");
  loader->LoadGameObject<engine::GameObject>(
      "AB03_loading.ab", "loading03Prefab",
      [this](std::shared_ptr<engine::GameObject> loading) { LoadingCallback(std::move(loading)); }, false);
  co_await WaitForUpdateFinish();
  engine::log_info("对象拷贝结束NativeExtern.updateFinish：" + UpdateFinishText());
}

void LoadDll::UpdatingCallback(std::shared_ptr<engine::GameObject> screen) {
  try {
    if (!screen) throw engine::NullReferenceError("the updater screen updating01Prefab was not loaded");
    engine::Transform& placement = screen->transform();
    screen->set_parent(&rootRectT->game_object(), true);
    placement.set_local_rotation(glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    placement.set_local_scale(glm::vec3(1.0f));
    placement.set_local_position(BelowLandscapeRatio(*rootRectT) ? kLowered : glm::vec3(0.0f));
  } catch (const std::exception& failure) {
    engine::log_error(std::string("退出下载4") + failure.what());
    NativeExtern::updateFinish = true;
  }
}

// No handling of its own: a failure here ends the staged boot.
void LoadDll::UpdatingPatchCallback(std::shared_ptr<engine::GameObject> screen) {
  if (!screen) {
    NativeExtern::updateFinish = true;
    return;
  }
  if (BelowLandscapeRatio(*rootRectT)) screen->transform().set_local_position(kLowered);
}

void LoadDll::LoadingCallback(std::shared_ptr<engine::GameObject> loading) {
  try {
    if (!loading) throw engine::NullReferenceError("the game-entry template loading03Prefab was not loaded");
    engine::Scene& scene = engine::player().scene();
    // Over a copy of the list: the copies' creation callbacks run loaded code.
    const std::vector<std::shared_ptr<engine::GameObject>> children = loading->children();
    for (const std::shared_ptr<engine::GameObject>& child : children) {
      engine::GameObject& copy = scene.instantiate(*child);
      copy.set_name(child->name());
      engine::log_info("当前拷贝的对象名：" + copy.name());
      if (child->name() != "UIRoot") continue;
      engine::Canvas* canvas = copy.get_component<engine::Canvas>();
      if (!canvas) throw engine::NullReferenceError("the copy of UIRoot has no canvas");
      canvas->set_world_camera(mainCamera);
    }
    engine::log_info("拷贝完成");
  } catch (const std::exception& failure) {
    NativeExtern::updateFinish = true;
    engine::log_error(failure.what());
  }
  engine::log_info("退出下载1");
  NativeExtern::updateFinish = true;
}
