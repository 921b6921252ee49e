// LoadAB for the loaded code: archive paths, the list of archives that are
// never released, and the asset loads (a task, or a blocking load with a
// callback), for one asset kind at a time.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Bindings.h"
#include "LoadAB.h"
#include "engine/assets.h"
#include "engine/errors.h"
#include "engine/script_bindings.h"

template <>
inline constexpr const char* bindings::kType<std::shared_ptr<LoadAB>> = "LoadAB";

namespace bindings {

namespace {

LoadAB& CheckLoader(lua_State* L) { return CheckShared<LoadAB>(L, 1); }

template <class T>
void PushAsset(lua_State* L, const std::shared_ptr<T>& asset) {
  PushObject(L, asset);
}

// The blocking form hands its result to the Lua function at index; an
// error there reaches the caller.
template <class T>
std::function<void(std::shared_ptr<T>)> LuaCallback(lua_State* L, int index) {
  return [L, index](std::shared_ptr<T> asset) {
    lua_pushvalue(L, index);
    PushAsset(L, asset);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
      std::string message = luaL_tolstring(L, -1, nullptr);
      lua_pop(L, 2);
      throw engine::ScriptError(message);
    }
  };
}

struct LoadRequest {
  std::string abFileName;
  std::string assetName;
  bool clone = true;
  int callback = 0;  // the stack index of complete, or 0 for the task form
};

template <class T>
int Load(lua_State* L, LoadAB& loader, const LoadRequest& request) {
  if (request.callback) {
    loader.LoadGameObject<T>(request.abFileName, request.assetName, LuaCallback<T>(L, request.callback), request.clone);
    return 0;
  }
  engine::script::push_task(L, loader.LoadGameObject<T>(request.abFileName, request.assetName, request.clone),
                            PushAsset<T>);
  return 1;
}

// self, abFileName, assetName [, complete] [, clone [, kind]]
int LoadGameObject(lua_State* L) {
  LoadAB& loader = CheckLoader(L);
  LoadRequest request{CheckText(L, 2), CheckText(L, 3)};
  int next = 4;
  if (lua_isfunction(L, next)) request.callback = next++;
  request.clone = OptBool(L, next, true);
  const std::string kind = lua_isnoneornil(L, next + 1) ? "Object" : CheckText(L, next + 1);
  if (kind == "Object") return Load<engine::Object>(L, loader, request);
  if (kind == "GameObject") return Load<engine::GameObject>(L, loader, request);
  if (kind == "TextAsset") return Load<engine::TextAsset>(L, loader, request);
  if (kind == "Sprite") return Load<engine::Sprite>(L, loader, request);
  if (kind == "Texture2D") return Load<engine::Texture2D>(L, loader, request);
  throw engine::ArgumentOutOfRangeError("LoadGameObject: unknown asset kind '" + kind +
                                        "' (the kinds are Object, GameObject, TextAsset, Sprite, Texture2D)");
}

int LoadSprite(lua_State* L) {
  engine::script::push_task(L, CheckLoader(L).LoadSprite(CheckText(L, 2), CheckText(L, 3)), PushAsset<engine::Sprite>);
  return 1;
}

int LoadSpriteAsync(lua_State* L) {
  engine::script::push_task(L, CheckLoader(L).LoadSpriteAsync(CheckText(L, 2), CheckText(L, 3), OptBool(L, 4, false)),
                            PushAsset<engine::Sprite>);
  return 1;
}

int ReleaseRes(lua_State* L) {
  CheckLoader(L).ReleaseRes();
  return 0;
}

int ReleaseResWitchUnload(lua_State* L) {
  CheckLoader(L).ReleaseResWitchUnload(OptBool(L, 2, false));
  return 0;
}

constexpr luaL_Reg kMethods[] = {
    {"LoadGameObject", LoadGameObject},
    {"LoadSprite", LoadSprite},
    {"LoadSpriteAsync", LoadSpriteAsync},
    {"ReleaseRes", ReleaseRes},
    {"ReleaseResWitchUnload", ReleaseResWitchUnload},
    {nullptr, nullptr},
};

int New(lua_State* L) {
  PushShared(L, std::make_shared<LoadAB>());
  return 1;
}

int GetPlatformName(lua_State* L) {
  PushField(L, LoadAB::GetPlatformName());
  return 1;
}

int GetPlatformForAssetBundles(lua_State* L) {
  PushField(L, LoadAB::GetPlatformForAssetBundles(CheckPlatformKind(L, 1)));
  return 1;
}

int AssetBundleName2Url(lua_State* L) {
  PushField(L, LoadAB::AssetBundleName2Url(CheckText(L, 1)));
  return 1;
}

constexpr luaL_Reg kFunctions[] = {{"new", New},
                                   {"GetPlatformName", GetPlatformName},
                                   {"GetPlatformForAssetBundles", GetPlatformForAssetBundles},
                                   {"AssetBundleName2Url", AssetBundleName2Url},
                                   {nullptr, nullptr}};

int GetInstance(lua_State* L) {
  PushShared(L, LoadAB::Instance());
  return 1;
}

int GetStreamingAssetsPath(lua_State* L) {
  PushField(L, LoadAB::StreamingAssetsPath());
  return 1;
}

int SetStreamingAssetsPath(lua_State* L) {
  std::optional<std::string> value;
  ReadField(L, 3, value);
  LoadAB::StreamingAssetsPath(std::move(value));
  return 0;
}

int GetListNoDel(lua_State* L) {
  PushList<std::string>(
      L, []() -> auto& { return LoadAB::listNoDel; }, "LoadAB.listNoDel");
  return 1;
}

constexpr Member kStatics[] = {
    {"Instance", GetInstance},
    {"PersistentDataPath", GetResult<LoadAB::PersistentDataPath>},
    {"StreamingAssetsPath", GetStreamingAssetsPath, SetStreamingAssetsPath},
    {"PersistentDataPath4Res", GetResult<LoadAB::PersistentDataPath4Res>},
    {"PersistentDataPath4Photo", GetResult<LoadAB::PersistentDataPath4Photo>},
    {"ab包后缀名", GetResult<LoadAB::ab包后缀名>},
    {"listNoDel", GetListNoDel},
    {nullptr, nullptr},
};

}  // namespace

void RegisterLoadAB(lua_State* L) {
  RegisterType<std::shared_ptr<LoadAB>>(L, {.methods = kMethods});
  RegisterClass(L, "LoadAB", kFunctions, kStatics);
}

}  // namespace bindings
