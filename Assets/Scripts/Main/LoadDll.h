#pragma once
// The boot component: loads the metadata images and the code modules into
// the script runtime, then runs the staged boot.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bytes.h"
#include "engine/components.h"
#include "engine/routine.h"
#include "engine/scene.h"
#include "engine/task.h"

struct ShellStatics;

class LoadDll final : public engine::Component {
 public:
  engine::Ref<engine::Camera> mainCamera;
  engine::Ref<engine::Image> background;
  engine::Ref<engine::RectTransform> rootRectT;
  inline static engine::Ref<LoadDll> instance;

  std::string_view type_name() const override { return "LoadDll"; }
  // A copy takes the fields the scene sets; the private ones start anew.
  std::shared_ptr<engine::Component> clone() const override {
    auto copy = std::make_shared<LoadDll>();
    copy->mainCamera = mainCamera;
    copy->background = background;
    copy->rootRectT = rootRectT;
    return copy;
  }

  // Inflates one whole gzip stream; several members in a row are inflated
  // one after the other. Raises FormatError for bytes that are no complete
  // gzip stream (an empty array, a cut-off stream, bytes after a member that
  // are no member) and for a stream that inflates to more than the player's
  // max_inflated_bytes, before more than that is taken; NullReferenceError
  // for no array at all.
  static engine::Bytes Decompress(const engine::Bytes& bytes);
  static engine::Bytes Decompress(const std::optional<engine::Bytes>& bytes);
  static engine::Bytes Decompress(std::span<const std::uint8_t> bytes, std::uint64_t max_inflated_bytes);

 private:
  friend struct ShellStatics;
  friend struct LoadDllTestAccess;

  // The module-done flag.
  bool isGoNext = false;
  // The cache behind GetPlatform.
  inline static std::string platform;
  // Allows the module-prefix attempt.
  bool webglUpdate = true;

  static std::optional<std::string> GetPlatform();
  static engine::Task<void> LoadMetadataForAOTAssemblies();
  engine::Task<bool> LoadAssembly(std::string path);
  engine::Task<void> LoadOneDll(std::string dllName);
  // The wait predicate of LoadOneDll.
  bool IsGoNext() const { return isGoNext; }

  // The start-up sequence and the staged boot (LoadDll.cpp, LoadDllStages.cpp).
 public:
  // The code modules, in load order; the updater stage follows the first, the
  // patch stage the second.
  static constexpr std::array<const char*, 7> kModules{"Updating",       "UpdatingPatch", "FrameworkRes",
                                                       "FrameworkUI",    "FrameworkAudio", "Zazuduriva",
                                                       "HalvoGame"};
  // The boot's own bodies run under these names: the stack trace of the
  // unhandled failure that ends one of them (the other bodies the boot starts,
  // such as a module's retry, are no step of it).
  static constexpr const char* kStartUpBody = "LoadDll.StartUp";
  static constexpr const char* kStartGameBody = "LoadDll.StartGame";
  // "mainCamera", "background" and "rootRectT" are {"ref": "Path"} fields.
  void load_fields(const engine::FieldSource& fields) override;
  void StartHalvo();
  // Entry points of the home-screen widget; param is ignored.
  void QuickStart(const std::optional<std::string>& param);
  void OpenSpecialGiftPanel(const std::optional<std::string>& param);

 protected:
  void awake() override;

 private:
  friend struct LoadDllBootTestAccess;

  engine::Task<void> StartUp();
  engine::Task<void> StartGame();
  // The stage-screen callbacks of StartGame.
  void UpdatingCallback(std::shared_ptr<engine::GameObject> screen);
  void UpdatingPatchCallback(std::shared_ptr<engine::GameObject> screen);
  void LoadingCallback(std::shared_ptr<engine::GameObject> loading);
  void DeleteAllFile();
  engine::Routine Circle(engine::Transform* cir);
};
