#include "PlatformForAB.h"

#include "engine/fs.h"
#include "engine/player.h"
#include "engine/prefs.h"

std::string CachedDataSubFolder(std::optional<std::string>& cache, std::mutex& mutex, const char* subFolder) {
  std::string path = PlatformForAB::PersistentDataPath() + subFolder;
  {
    std::lock_guard lock(mutex);
    if (cache) return *cache;
    cache = path;
  }
  if (!engine::fs::directory_exists(path)) engine::fs::create_directory(path);
  return path;
}

std::string PlatformForAB::PersistentDataPath() {
  std::lock_guard lock(mMutex);
  if (!mPersistentDataPath) mPersistentDataPath = engine::player().app().persistent_data_path() + "/";
  return *mPersistentDataPath;
}

std::string PlatformForAB::StreamingAssetsPath() {
  std::lock_guard lock(mMutex);
  if (!mStreamingAssetsPath || mStreamingAssetsPath->empty()) {
    mStreamingAssetsPath = engine::player().app().streaming_assets_path() + "/";
  }
  return *mStreamingAssetsPath;
}

void PlatformForAB::StreamingAssetsPath(std::optional<std::string> value) {
  std::lock_guard lock(mMutex);
  mStreamingAssetsPath = std::move(value);
}

std::string PlatformForAB::PersistentDataPath4Res() {
  return CachedDataSubFolder(mPersistentDataPath4Res, mMutex, "Res/");
}

std::string PlatformForAB::PersistentDataPath4Photo() {
  return CachedDataSubFolder(mPersistentDataPath4Photo, mMutex, "Photos\\");
}

std::optional<std::string> PlatformForAB::GetPlatformForAssetBundles(engine::PlatformKind platform) {
  switch (platform) {
    case engine::PlatformKind::OSXPlayer:
      return "OSX";
    case engine::PlatformKind::WindowsPlayer:
      return "Windows";
    case engine::PlatformKind::IPhonePlayer:
      return "iOS";
    case engine::PlatformKind::Android:
      return "AndroidQelvan";
    case engine::PlatformKind::LinuxPlayer:
      return "Linux";
    case engine::PlatformKind::WebGLPlayer:
      return "WebGL";
    default:
      return std::nullopt;
  }
}

std::string PlatformForAB::ab包后缀名() { return ".ab"; }

std::string PlatformForAB::BinFileName() {
  engine::Preferences& prefs = engine::player().prefs();
  if (prefs.has_key("AB_Bin_FileName")) return prefs.get_string("AB_Bin_FileName", "");
  return "5_2_1ab_config.bin";
}
