#pragma once
// Storage locations, platform folder names and the table of open asset
// archives. Every folder path ends in a separator so that callers append
// relative paths directly.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/app.h"

namespace engine {
class AssetArchive;
}

struct ShellStatics;

// PersistentDataPath + subFolder, cached on the first read, which also
// creates the folder when none is there; later reads only return the cache.
std::string CachedDataSubFolder(std::optional<std::string>& cache, std::mutex& mutex, const char* subFolder);

class PlatformForAB {
 public:
  // The writable data folder + "/"; computed once per process.
  static std::string PersistentDataPath();
  // The packaged-data folder + "/", unless a non-empty text was written.
  static std::string StreamingAssetsPath();
  // Stored as written: no separator is added; empty or none recomputes on the next read.
  static void StreamingAssetsPath(std::optional<std::string> value);
  // PersistentDataPath + "Res/"; the folder is created on the first read.
  static std::string PersistentDataPath4Res();
  // PersistentDataPath + "Photos\" (the backslash belongs to the folder name).
  static std::string PersistentDataPath4Photo();
  static std::optional<std::string> GetPlatformForAssetBundles(engine::PlatformKind platform);
  static std::string ab包后缀名();
  // The preference "AB_Bin_FileName" when the store holds it, else "5_2_1ab_config.bin".
  static std::string BinFileName();

  // Open archives by lower-cased archive file name; filled by LoadAB only.
  inline static std::map<std::string, std::shared_ptr<engine::AssetArchive>> abs;

 private:
  friend struct ShellStatics;
  // Reads of StreamingAssetsPath also come from worker threads.
  inline static std::mutex mMutex;
  inline static std::optional<std::string> mPersistentDataPath;
  inline static std::optional<std::string> mStreamingAssetsPath;
  inline static std::optional<std::string> mPersistentDataPath4Res;
  inline static std::optional<std::string> mPersistentDataPath4Photo;
};
