// What the binding files share: class tables and userdata
// metatables with member lookup, argument checks and plain field values.

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include "Bindings.h"
#include "engine/app.h"
#include "engine/errors.h"
#include "engine/player.h"
#include "engine/script.h"
#include "engine/script_bindings.h"

namespace bindings {

namespace {

namespace stdfs = std::filesystem;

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

bool Inside(const stdfs::path& path, const std::string& folder) {
  const stdfs::path root = stdfs::weakly_canonical(folder);
  const auto [root_end, unused] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  (void)unused;
  return root_end == root.end();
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

std::string CheckFilePath(lua_State* L, int index, FileAccess access, const char* member) {
  const std::string text = CheckText(L, index);
  const engine::Application& app = engine::script::runtime_of(L).player().app();
  bool allowed = !text.empty() && text.find('\0') == std::string::npos;
  if (allowed) {
    const stdfs::path full = stdfs::weakly_canonical(stdfs::path(text));
    allowed =
        stdfs::path(text).is_absolute() && (Inside(full, app.persistent_data_path()) ||
                                            (access == FileAccess::Read && Inside(full, app.streaming_assets_path())));
  }
  if (!allowed) {
    throw engine::IoError(
        std::string(member) + ": the path '" + text + "' lies outside the " +
        (access == FileAccess::Write ? "writable data folder" : "writable data folder and the packaged-data folder"));
  }
  return text;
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
