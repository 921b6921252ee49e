#include "LoadAB.h"

#include <algorithm>

#include "engine/fs.h"
#include "engine/player.h"
#include "engine/text.h"

namespace {

std::string lower(const std::string& text) { return engine::to_lower(text, engine::player().app().culture()); }


}  // namespace

std::shared_ptr<LoadAB> LoadAB::Instance() {
  if (!instance) instance = std::make_shared<LoadAB>();
  return instance;
}

std::string LoadAB::PersistentDataPath() { return PlatformForAB::PersistentDataPath(); }

std::string LoadAB::StreamingAssetsPath() { return PlatformForAB::StreamingAssetsPath(); }

void LoadAB::StreamingAssetsPath(std::optional<std::string> value) { PlatformForAB::StreamingAssetsPath(std::move(value)); }

std::string LoadAB::PersistentDataPath4Res() { return CachedDataSubFolder(mPersistentDataPath4Res, mMutex, "Res/"); }

std::string LoadAB::PersistentDataPath4Photo() { return CachedDataSubFolder(mPersistentDataPath4Photo, mMutex, "Photos\\"); }

std::optional<std::string> LoadAB::GetPlatformName() {
  return GetPlatformForAssetBundles(engine::player().app().platform());
}

std::optional<std::string> LoadAB::GetPlatformForAssetBundles(engine::PlatformKind platform) {
  return PlatformForAB::GetPlatformForAssetBundles(platform);
}

std::string LoadAB::ab包后缀名() { return PlatformForAB::ab包后缀名(); }

std::string LoadAB::AssetBundleName2Url(const std::string& name) {
  std::string relative = "AssetBundles/" + GetPlatformName().value_or("") + "/" + name;
  std::string downloaded = PersistentDataPath() + relative;
  if (engine::fs::file_exists(downloaded)) return downloaded;
  return StreamingAssetsPath() + relative;
}

engine::Task<std::shared_ptr<engine::Sprite>> LoadAB::LoadSprite(std::string abFileName, std::string assetName) {
  return LoadGameObject<engine::Sprite>(std::move(abFileName), std::move(assetName), true);
}

engine::Task<std::shared_ptr<engine::Sprite>> LoadAB::LoadSpriteAsync(std::string abFileName, std::string assetName,
                                                                      bool cache) {
  (void)cache;
  co_return co_await LoadSprite(std::move(abFileName), std::move(assetName));
}

void LoadAB::ReleaseRes() { ReleaseResWitchUnload(false); }

void LoadAB::ReleaseResWitchUnload(bool unload) {
  for (const auto& [name, archive] : PlatformForAB::abs) {
    if (std::find(listNoDel.begin(), listNoDel.end(), name) != listNoDel.end()) continue;
    // An archive released before stays released: nothing is released twice.
    if (archive->released()) continue;
    engine::start(archive->unload_async(unload));
  }
}

LoadAB::Names LoadAB::Begin(const std::string& abFileName, const std::string& assetName) {
  Names names{lower(abFileName), lower(assetName)};
  engine::log_info("加载AB包abFileName=" + names.archive + "，资源=" + names.asset);
  return names;
}

std::shared_ptr<engine::AssetArchive> LoadAB::FromTable(const std::string& archive) {
  auto found = PlatformForAB::abs.find(archive);
  return found == PlatformForAB::abs.end() ? nullptr : found->second;
}

void LoadAB::LogArchiveMissing(const std::string& archive) { engine::log_error("找不到AB包：" + archive); }

void LoadAB::LogAssetMissing(const Names& names) {
  engine::log_error("AB包:" + names.archive + "里没有文件：" + names.asset);
}

std::shared_ptr<engine::Object> LoadAB::Finish(std::shared_ptr<engine::Object> asset, const std::string& assetName,
                                               bool clone, bool wantSprite) {
  if (wantSprite) {
    if (auto texture = std::dynamic_pointer_cast<engine::Texture2D>(asset)) {
      engine::log_info("需要转换" + texture->printed_form() + "转Sprite:" + assetName);
      engine::Rect whole{0.0f, 0.0f, static_cast<float>(texture->width()), static_cast<float>(texture->height())};
      std::shared_ptr<engine::Asset> sprite = engine::Sprite::create(texture, whole, {0.5f, 0.5f});
      return clone ? sprite->copy() : sprite;
    }
  }
  return clone ? engine::instantiate(*asset) : asset;
}

void LoadAB::AddAB(const std::string& abFileName, std::shared_ptr<engine::AssetArchive> abcR) {
  PlatformForAB::abs.emplace(abFileName, std::move(abcR));
}
