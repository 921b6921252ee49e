// What the binding files share: the guard, class tables and userdata
// metatables with member lookup, argument checks and plain field values.

#include <algorithm>
#include <exception>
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

int GuardedCall(lua_State* L) { return CallGuarded(L, lua_tocfunction(L, lua_upvalueindex(1))); }

// Upvalues of the lookup closures: the methods table (or nil), the members
// (light userdata) and the owner's name.
const Member* UpvalueMembers(lua_State* L) { return static_cast<const Member*>(lua_touserdata(L, lua_upvalueindex(2))); }
const char* UpvalueOwner(lua_State* L) { return lua_tostring(L, lua_upvalueindex(3)); }

std::string KeyText(lua_State* L) {
  std::size_t size = 0;
  const char* text = luaL_tolstring(L, 2, &size);
  std::string key(text, size);
  lua_pop(L, 1);
  return key;
}

// The member named by the key at 2, with "Owner.name" put in its place.
const Member& FindQualified(lua_State* L) {
  const char* owner = UpvalueOwner(L);
  const Member* member = lua_type(L, 2) == LUA_TSTRING ? FindMember(UpvalueMembers(L), lua_tostring(L, 2)) : nullptr;
  if (!member) luaL_error(L, "%s has no member '%s'", owner, KeyText(L).c_str());
  lua_pushfstring(L, "%s.%s", owner, member->name);
  lua_replace(L, 2);
  return *member;
}

int IndexMember(lua_State* L) {
  if (lua_istable(L, lua_upvalueindex(1))) {
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(1)) != LUA_TNIL) return 1;
    lua_pop(L, 1);
  }
  const Member& member = FindQualified(L);
  lua_settop(L, 2);
  return CallGuarded(L, member.get);
}

int NewIndexMember(lua_State* L) {
  const Member& member = FindQualified(L);
  if (!member.set) return luaL_error(L, "%s is read-only", lua_tostring(L, 2));
  lua_settop(L, 3);
  return CallGuarded(L, member.set);
}

// Pushes the two lookup metamethods into the metatable on top.
void SetLookup(lua_State* L, const luaL_Reg* methods, const Member* members, const char* owner) {
  for (const char* event : {"__index", "__newindex"}) {
    if (methods) {
      lua_newtable(L);
      for (const luaL_Reg* method = methods; method->name; ++method) {
        PushGuarded(L, method->func);
        lua_setfield(L, -2, method->name);
      }
    } else {
      lua_pushnil(L);
    }
    lua_pushlightuserdata(L, const_cast<Member*>(members));
    lua_pushstring(L, owner);
    lua_pushcclosure(L, std::string_view(event) == "__index" ? IndexMember : NewIndexMember, 3);
    lua_setfield(L, -2, event);
  }
}

void SetGuarded(lua_State* L, const char* event, lua_CFunction f) {
  if (!f) return;
  PushGuarded(L, f);
  lua_setfield(L, -2, event);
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

int CallGuarded(lua_State* L, lua_CFunction f) {
  std::string message;
  try {
    return f(L);
  } catch (const std::exception& failure) {
    message = failure.what();
  }
  return luaL_error(L, "%s", message.c_str());
}

void PushGuarded(lua_State* L, lua_CFunction f) {
  lua_pushcfunction(L, f);
  lua_pushcclosure(L, GuardedCall, 1);
}

void RegisterClass(lua_State* L, const char* name, const luaL_Reg* functions, const Member* members) {
  static constexpr luaL_Reg kNone[] = {{nullptr, nullptr}};
  engine::script::register_library(L, name, functions ? functions : kNone);
  engine::script::push_library(L, name);
  lua_newtable(L);
  SetLookup(L, nullptr, members, name);
  lua_pushstring(L, name);
  lua_setfield(L, -2, "__name");
  lua_setmetatable(L, -2);
  lua_pop(L, 1);
}

void MakeMetatable(lua_State* L, const char* name, lua_CFunction destroy, lua_CFunction equal, const TypeSpec& spec) {
  luaL_newmetatable(L, name);
  lua_pushcfunction(L, destroy);
  lua_setfield(L, -2, "__gc");
  lua_pushcfunction(L, equal);
  lua_setfield(L, -2, "__eq");
  SetLookup(L, spec.methods, spec.fields, name);
  SetGuarded(L, "__index", spec.index);
  SetGuarded(L, "__newindex", spec.newindex);
  SetGuarded(L, "__len", spec.len);
  SetGuarded(L, "__pairs", spec.pairs);
  SetGuarded(L, "__tostring", spec.tostring);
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
    allowed = stdfs::path(text).is_absolute() &&
              (Inside(full, app.persistent_data_path()) ||
               (access == FileAccess::Read && Inside(full, app.streaming_assets_path())));
  }
  if (!allowed) {
    throw engine::IoError(std::string(member) + ": the path '" + text + "' lies outside the " +
                          (access == FileAccess::Write ? "writable data folder"
                                                       : "writable data folder and the packaged-data folder"));
  }
  return text;
}

const char* TargetName(lua_State* L) { return lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "the value"; }

void PushField(lua_State* L, bool value) { lua_pushboolean(L, value); }

void PushField(lua_State* L, const std::string& value) { lua_pushlstring(L, value.data(), value.size()); }

void PushField(lua_State* L, const std::optional<std::string>& value) { engine::script::push_value(L, value); }

void ReadField(lua_State* L, int index, bool& value) {
  if (!lua_isboolean(L, index)) luaL_error(L, "%s takes a boolean, got a %s value", TargetName(L), luaL_typename(L, index));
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
