#include "Bindings.h"

#include <string>

#include "engine/script.h"

void RegisterShellBindings(engine::ScriptRuntime& runtime) {
  lua_State* L = runtime.state();
  bindings::RegisterObjects(L);
  bindings::RegisterListType<std::string>(L);
  bindings::RegisterPlatformForAB(L);
  bindings::RegisterLoadAB(L);
  bindings::RegisterFiles(L);
  bindings::RegisterNativeExtern(L);
  bindings::RegisterLoadDll(L);
  bindings::RegisterManifest(L);
}
