// PlatformForAB for the loaded code: the storage locations, the platform
// folder names and the table of open archives.

#include <string>

#include "Bindings.h"
#include "PlatformForAB.h"
#include "engine/archive.h"
#include "engine/errors.h"

namespace bindings {

namespace {

int GetStreamingAssetsPath(lua_State* L) {
  PushField(L, PlatformForAB::StreamingAssetsPath());
  return 1;
}

int SetStreamingAssetsPath(lua_State* L) {
  std::optional<std::string> value;
  ReadField(L, 3, value);
  PlatformForAB::StreamingAssetsPath(std::move(value));
  return 0;
}

int GetAbs(lua_State* L) {
  PushMap<std::shared_ptr<engine::AssetArchive>>(
      L, []() -> auto& { return PlatformForAB::abs; }, "PlatformForAB.abs");
  return 1;
}

int GetPlatformForAssetBundles(lua_State* L) {
  PushField(L, PlatformForAB::GetPlatformForAssetBundles(CheckPlatformKind(L, 1)));
  return 1;
}

constexpr luaL_Reg kFunctions[] = {{"GetPlatformForAssetBundles", GetPlatformForAssetBundles}, {nullptr, nullptr}};

constexpr Member kStatics[] = {
    {"PersistentDataPath", GetResult<PlatformForAB::PersistentDataPath>},
    {"StreamingAssetsPath", GetStreamingAssetsPath, SetStreamingAssetsPath},
    {"PersistentDataPath4Res", GetResult<PlatformForAB::PersistentDataPath4Res>},
    {"PersistentDataPath4Photo", GetResult<PlatformForAB::PersistentDataPath4Photo>},
    {"ab包后缀名", GetResult<PlatformForAB::ab包后缀名>},
    {"BinFileName", GetResult<PlatformForAB::BinFileName>},
    {"abs", GetAbs},
    {nullptr, nullptr},
};

engine::AssetArchive& CheckArchive(lua_State* L) { return *Check<std::shared_ptr<engine::AssetArchive>>(L, 1); }

int ArchivePath(lua_State* L) {
  PushField(L, CheckArchive(L).path());
  return 1;
}

int ArchiveReleased(lua_State* L) {
  PushField(L, CheckArchive(L).released());
  return 1;
}

constexpr Member kArchiveFields[] = {{"path", ArchivePath}, {"released", ArchiveReleased}, {nullptr, nullptr}};

}  // namespace

engine::PlatformKind CheckPlatformKind(lua_State* L, int index) {
  const std::string name = CheckText(L, index);
  if (std::optional<engine::PlatformKind> kind = engine::parse_platform_kind(name)) return *kind;
  std::string known;
  for (std::string_view each : engine::platform_kind_names()) known += (known.empty() ? "" : ", ") + std::string(each);
  throw engine::ArgumentOutOfRangeError("unknown platform kind '" + name + "' (the kinds are " + known + ")");
}

void PushField(lua_State* L, const std::shared_ptr<engine::AssetArchive>& value) { PushShared(L, value); }

void ReadField(lua_State* L, int index, std::shared_ptr<engine::AssetArchive>& value) {
  auto* archive = static_cast<Box<std::shared_ptr<engine::AssetArchive>>*>(
      luaL_testudata(L, index, kType<std::shared_ptr<engine::AssetArchive>>));
  if (!archive) luaL_error(L, "%s takes an AssetArchive, got a %s value", TargetName(L), luaL_typename(L, index));
  value = archive->value;
}

void RegisterPlatformForAB(lua_State* L) {
  RegisterType<std::shared_ptr<engine::AssetArchive>>(L, {.fields = kArchiveFields});
  RegisterMapType<std::shared_ptr<engine::AssetArchive>>(L);
  RegisterClass(L, "PlatformForAB", kFunctions, kStatics);
}

}  // namespace bindings
