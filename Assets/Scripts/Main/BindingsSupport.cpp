// What the binding files share: class tables and userdata
// metatables with member lookup, argument checks and plain field values.

#include <string>
#include <string_view>
#include <vector>

#include "Bindings.h"
#include "PlatformForAB.h"
#include "engine/app.h"
#include "engine/errors.h"
#include "engine/host.h"
#include "engine/path_guard.h"
#include "engine/player.h"
#include "engine/script.h"
#include "engine/script_bindings.h"

namespace bindings {

namespace {

std::string KeyText(lua_State* L) {
  std::size_t size = 0;
  const char* text = luaL_tolstring(L, 2, &size);
  std::string key(text, size);
  lua_pop(L, 1);
  return key;
}

// The member named by the key at 2, found in the metatable at index, with
// "Owner.name" put in the key's place.
const Member& FindQualified(lua_State* L, int metatable) {
  lua_getfield(L, metatable, "__members");
  const auto* members = static_cast<const Member*>(lua_touserdata(L, -1));
  lua_getfield(L, metatable, "__name");
  const std::string owner = lua_tostring(L, -1);
  lua_pop(L, 2);
  const Member* member = lua_type(L, 2) == LUA_TSTRING ? FindMember(members, lua_tostring(L, 2)) : nullptr;
  if (!member) luaL_error(L, "%s has no member '%s'", owner.c_str(), KeyText(L).c_str());
  lua_pushfstring(L, "%s.%s", owner.c_str(), member->name);
  lua_replace(L, 2);
  return *member;
}

// __index: a method of the metatable's __methods, else a member.
int IndexMember(lua_State* L) {
  lua_settop(L, 2);
  lua_getmetatable(L, 1);
  if (lua_getfield(L, 3, "__methods") == LUA_TTABLE) {
    lua_pushvalue(L, 2);
    if (lua_rawget(L, 4) != LUA_TNIL) return 1;
  }
  const Member& member = FindQualified(L, 3);
  lua_settop(L, 2);
  return member.get(L);
}

int NewIndexMember(lua_State* L) {
  lua_settop(L, 3);
  lua_getmetatable(L, 1);
  const Member& member = FindQualified(L, 4);
  if (!member.set) return luaL_error(L, "%s is read-only", lua_tostring(L, 2));
  lua_settop(L, 3);
  return member.set(L);
}

void SetFunction(lua_State* L, const char* event, lua_CFunction f) {
  if (!f) return;
  engine::script::push_function(L, f);
  lua_setfield(L, -2, event);
}

// Sets the member lookup into the metatable on top, whose __name is the owner.
void SetLookup(lua_State* L, const luaL_Reg* methods, const Member* members) {
  if (methods) {
    lua_newtable(L);
    for (const luaL_Reg* method = methods; method->name; ++method) SetFunction(L, method->name, method->func);
    lua_setfield(L, -2, "__methods");
  }
  lua_pushlightuserdata(L, const_cast<Member*>(members));
  lua_setfield(L, -2, "__members");
  SetFunction(L, "__index", IndexMember);
  SetFunction(L, "__newindex", NewIndexMember);
}

constexpr const char* kReadExternalStorage = "android.permission.READ_EXTERNAL_STORAGE";

// External storage is there for the loaded code on Android once the host
// grants reading it; a host that cannot answer grants nothing.
bool ExternalStorageReadable(engine::Player& player) {
  engine::HostBridge* host = player.host();
  if (player.settings().external_storage_folder.empty() || player.app().platform() != engine::PlatformKind::Android ||
      !host) {
    return false;
  }
  try {
    return host->has_permission(kReadExternalStorage);
  } catch (const engine::HostError&) {
    return false;
  }
}

struct StorageLocations {
  std::vector<std::string> folders;
  const char* names;
};

// As they are set at the moment of the call; "Res/" and "Photos\" lie in
// the writable data folder.
StorageLocations StorageLocationsFor(engine::Player& player, FileAccess access) {
  if (access == FileAccess::Write) return {{PlatformForAB::PersistentDataPath()}, "the writable data folder"};
  StorageLocations locations{
      {PlatformForAB::PersistentDataPath(), player.app().streaming_assets_path(), PlatformForAB::StreamingAssetsPath()},
      "the writable data folder and the packaged-data folder"};
  if (ExternalStorageReadable(player)) {
    locations.folders.push_back(player.settings().external_storage_folder);
    locations.names = "the writable data folder, the packaged-data folder and external storage";
  }
  return locations;
}

}  // namespace

const Member* FindMember(const Member* members, std::string_view name) {
  for (const Member* member = members; member && member->name; ++member) {
    if (name == member->name) return member;
  }
  return nullptr;
}

void RegisterClass(lua_State* L, const char* name, const luaL_Reg* functions, const Member* members) {
  static constexpr luaL_Reg kNone[] = {{nullptr, nullptr}};
  engine::script::register_library(L, name, functions ? functions : kNone);
  engine::script::push_library(L, name);
  lua_newtable(L);
  lua_pushstring(L, name);
  lua_setfield(L, -2, "__name");
  SetLookup(L, nullptr, members);
  lua_setmetatable(L, -2);
  lua_pop(L, 1);
}

void MakeMetatable(lua_State* L, const char* name, lua_CFunction destroy, lua_CFunction equal,
                   const Metamethods& metamethods) {
  luaL_newmetatable(L, name);
  lua_pushcfunction(L, destroy);
  lua_setfield(L, -2, "__gc");
  lua_pushcfunction(L, equal);
  lua_setfield(L, -2, "__eq");
  SetLookup(L, metamethods.methods, metamethods.fields);
  SetFunction(L, "__index", metamethods.index);
  SetFunction(L, "__newindex", metamethods.newindex);
  SetFunction(L, "__len", metamethods.len);
  SetFunction(L, "__pairs", metamethods.pairs);
  SetFunction(L, "__tostring", metamethods.tostring);
  lua_pop(L, 1);
}

std::string CheckText(lua_State* L, int index) {
  std::size_t size = 0;
  const char* text = luaL_checklstring(L, index, &size);
  return std::string(text, size);
}

std::optional<std::string> OptText(lua_State* L, int index) {
  if (lua_isnoneornil(L, index)) return std::nullopt;
  return CheckText(L, index);
}

bool OptBool(lua_State* L, int index, bool fallback) {
  if (lua_isnoneornil(L, index)) return fallback;
  luaL_checktype(L, index, LUA_TBOOLEAN);
  return lua_toboolean(L, index);
}

engine::fs::FilePath CheckStoragePath(lua_State* L, int index, FileAccess access, const char* member) {
  const std::string text = CheckText(L, index);
  const StorageLocations locations = StorageLocationsFor(engine::script::runtime_of(L).player(), access);
  std::optional<engine::fs::FilePath> path = engine::fs::confine(text, locations.folders);
  if (!path) throw engine::IoError(std::string(member) + ": the path '" + text + "' lies outside " + locations.names);
  return *std::move(path);
}

const char* TargetName(lua_State* L) { return lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "the value"; }

void PushField(lua_State* L, bool value) { lua_pushboolean(L, value); }

void PushField(lua_State* L, const std::string& value) { lua_pushlstring(L, value.data(), value.size()); }

void PushField(lua_State* L, const std::optional<std::string>& value) { engine::script::push_value(L, value); }

void ReadField(lua_State* L, int index, bool& value) {
  if (!lua_isboolean(L, index))
    luaL_error(L, "%s takes a boolean, got a %s value", TargetName(L), luaL_typename(L, index));
  value = lua_toboolean(L, index);
}

void ReadField(lua_State* L, int index, std::string& value) {
  if (lua_type(L, index) != LUA_TSTRING) {
    luaL_error(L, "%s takes a string, got a %s value", TargetName(L), luaL_typename(L, index));
  }
  value = CheckText(L, index);
}

void ReadField(lua_State* L, int index, std::optional<std::string>& value) {
  if (lua_isnil(L, index)) {
    value.reset();
    return;
  }
  std::string text;
  ReadField(L, index, text);
  value = std::move(text);
}

lua_Integer CheckPosition(lua_State* L, int index, const std::string& label) {
  if (!lua_isinteger(L, index)) {
    luaL_error(L, "%s is indexed by position (an integer), not by a %s value", label.c_str(), luaL_typename(L, index));
  }
  return lua_tointeger(L, index);
}

std::string CheckKey(lua_State* L, int index, const std::string& label) {
  if (lua_type(L, index) == LUA_TSTRING) return CheckText(L, index);
  if (lua_isinteger(L, index)) return std::to_string(lua_tointeger(L, index));
  luaL_error(L, "%s: keys are strings or integers, not %s values", label.c_str(), luaL_typename(L, index));
  return {};
}

}  // namespace bindings
