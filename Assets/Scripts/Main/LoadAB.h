#pragma once
// The shell's access point to asset archives and storage locations. Archives
// are opened once and kept in PlatformForAB::abs for the process; names of
// archives and assets are lower-cased by the current culture before use.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "PlatformForAB.h"
#include "engine/archive.h"
#include "engine/assets.h"
#include "engine/log.h"
#include "engine/task.h"

struct ShellStatics;

class LoadAB {
 public:
  LoadAB() = default;

  static std::shared_ptr<LoadAB> Instance();

  static std::string PersistentDataPath();
  static std::string StreamingAssetsPath();
  static void StreamingAssetsPath(std::optional<std::string> value);
  // PersistentDataPath + "Res/", with a cache of LoadAB's own.
  static std::string PersistentDataPath4Res();
  // PersistentDataPath + "Photos\", with a cache of LoadAB's own.
  static std::string PersistentDataPath4Photo();
  static std::optional<std::string> GetPlatformName();
  static std::optional<std::string> GetPlatformForAssetBundles(engine::PlatformKind platform);
  static std::string ab包后缀名();
  // The downloaded copy under the writable data folder when a file is there,
  // else the packaged copy's path, untested.
  static std::string AssetBundleName2Url(const std::string& name);

  // Archive names that the release operations never release.
  inline static std::vector<std::string> listNoDel{"textfonts.ab", "abfolder_tavro专用.ab", "background.ab"};

  // Frame-loop form: opens (once) and loads asynchronously.
  template <class T>
  engine::Task<std::shared_ptr<T>> LoadGameObject(std::string abFileName, std::string assetName, bool clone = true);
  // Blocking form: calls complete exactly once, as its last step, unless a
  // failure is raised first. complete is any callable taking std::shared_ptr<T>
  // (a std::function<void(std::shared_ptr<T>)> among them).
  template <class T, class Complete>
    requires std::is_invocable_v<Complete&, std::shared_ptr<T>>
  void LoadGameObject(const std::string& abFileName, const std::string& assetName, Complete complete,
                      bool clone = true);
  engine::Task<std::shared_ptr<engine::Sprite>> LoadSprite(std::string abFileName, std::string assetName);
  engine::Task<std::shared_ptr<engine::Sprite>> LoadSpriteAsync(std::string abFileName, std::string assetName,
                                                                bool cache = false);
  // Releases every archive of the table whose name is not in listNoDel; the entries stay.
  void ReleaseRes();
  void ReleaseResWitchUnload(bool unload = false);

 private:
  friend struct ShellStatics;

  struct Names {
    std::string archive;
    std::string asset;
  };
  // Lower-cases both names and logs the load line.
  static Names Begin(const std::string& abFileName, const std::string& assetName);
  static std::shared_ptr<engine::AssetArchive> FromTable(const std::string& archive);
  static void LogArchiveMissing(const std::string& archive);
  static void LogAssetMissing(const Names& names);
  // Steps after the asset was found: the texture-to-sprite rule, or the copy.
  static std::shared_ptr<engine::Object> Finish(std::shared_ptr<engine::Object> asset, const std::string& assetName,
                                                bool clone, bool wantSprite);
  template <class T>
  static std::shared_ptr<T> Finish(std::shared_ptr<engine::Object> asset, const std::string& assetName, bool clone) {
    return std::dynamic_pointer_cast<T>(Finish(std::move(asset), assetName, clone, std::is_same_v<T, engine::Sprite>));
  }
  void AddAB(const std::string& abFileName, std::shared_ptr<engine::AssetArchive> abcR);

  inline static std::shared_ptr<LoadAB> instance;
  inline static std::mutex mMutex;
  inline static std::optional<std::string> mPersistentDataPath4Res;
  inline static std::optional<std::string> mPersistentDataPath4Photo;
};

template <class T>
engine::Task<std::shared_ptr<T>> LoadAB::LoadGameObject(std::string abFileName, std::string assetName, bool clone) {
  Names names = Begin(abFileName, assetName);
  std::shared_ptr<engine::AssetArchive> archive = FromTable(names.archive);
  if (!archive) {
    archive = co_await engine::AssetArchive::open_async(AssetBundleName2Url(names.archive));
    if (!archive) {
      LogArchiveMissing(names.archive);
      co_return nullptr;
    }
    AddAB(names.archive, archive);
  }
  std::shared_ptr<engine::Object> asset = co_await archive->load_async(names.asset);
  if (!asset) {
    LogAssetMissing(names);
    co_return nullptr;
  }
  for (const char* label : {"，资源1=", "，资源2="}) {
    engine::log_info("加载AB包abFileName=" + names.archive + label + asset->printed_form());
  }
  co_return Finish<T>(std::move(asset), names.asset, clone);
}

template <class T, class Complete>
  requires std::is_invocable_v<Complete&, std::shared_ptr<T>>
void LoadAB::LoadGameObject(const std::string& abFileName, const std::string& assetName, Complete complete,
                            bool clone) {
  Names names = Begin(abFileName, assetName);
  std::shared_ptr<engine::AssetArchive> archive = FromTable(names.archive);
  if (!archive) {
    archive = engine::AssetArchive::open(AssetBundleName2Url(names.archive));
    if (!archive) {
      LogArchiveMissing(names.archive);
      complete(nullptr);
      return;
    }
    AddAB(names.archive, archive);
  }
  std::shared_ptr<engine::Object> asset = archive->load(names.asset);
  if (!asset) {
    LogAssetMissing(names);
    complete(nullptr);
    return;
  }
  complete(Finish<T>(std::move(asset), names.asset, clone));
}
