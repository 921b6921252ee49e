#include "shell_statics.h"

#include "AllJsonData.h"
#include "LoadAB.h"
#include "LoadDll.h"
#include "MD5InfoData.h"
#include "NativeExtern.h"
#include "PlatformForAB.h"

void ShellStatics::reset() {
  // The first reset comes before any test has changed the list.
  static const std::vector<std::string> initial_no_del = LoadAB::listNoDel;
  {
    std::lock_guard lock(PlatformForAB::mMutex);
    PlatformForAB::mPersistentDataPath.reset();
    PlatformForAB::mStreamingAssetsPath.reset();
    PlatformForAB::mPersistentDataPath4Res.reset();
    PlatformForAB::mPersistentDataPath4Photo.reset();
  }
  PlatformForAB::abs.clear();
  LoadAB::instance.reset();
  LoadAB::listNoDel = initial_no_del;
  LoadAB::mPersistentDataPath4Res.reset();
  LoadAB::mPersistentDataPath4Photo.reset();

  NativeExtern::instance = nullptr;
  NativeExtern::isInChina = true;
  NativeExtern::updateFinish = false;
  NativeExtern::启用两个Json = false;
  NativeExtern::zipJson = true;
  NativeExtern::appVersion = "5.2.1.1";
  NativeExtern::serverPath = "5_2_1";
  NativeExtern::serverRoot = "halvo";
  NativeExtern::dccurateAddress = "";
  LoadDll::instance = nullptr;
  LoadDll::platform.clear();
  AllJsonData::mD5InfoData = std::make_shared<MD5InfoData>();
}
