#include "shell_statics.h"

#include "LoadAB.h"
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
}
