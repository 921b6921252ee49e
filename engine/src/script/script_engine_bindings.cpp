// The engine's own bindings for the loaded code: engine.log, engine.prefs,
// engine.time and engine.files. Scene objects are in script_scene_bindings.cpp.

#include <filesystem>
#include <optional>
#include <string>

#include "engine/app.h"
#include "engine/bytes.h"
#include "engine/errors.h"
#include "engine/frame_loop.h"
#include "engine/fs.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/prefs.h"
#include "engine/script.h"
#include "engine/script_bindings.h"
#include "script_internal.h"

namespace engine::script {

namespace {

namespace stdfs = std::filesystem;

Player& player_of(lua_State* L) { return runtime_of(L).player(); }

std::string check_text(lua_State* L, int index) {
  std::size_t size = 0;
  const char* text = luaL_checklstring(L, index, &size);
  return std::string(text, size);
}

// log

int log_info(lua_State* L) {
  player_of(L).log().info(check_text(L, 1));
  return 0;
}

int log_error(lua_State* L) {
  player_of(L).log().error(check_text(L, 1));
  return 0;
}

constexpr luaL_Reg kLog[] = {{"info", log_info}, {"error", log_error}, {nullptr, nullptr}};

// prefs

int prefs_set_int(lua_State* L) {
  player_of(L).prefs().set_int(check_text(L, 1), static_cast<int>(luaL_checkinteger(L, 2)));
  return 0;
}

int prefs_get_int(lua_State* L) {
  lua_pushinteger(L, player_of(L).prefs().get_int(check_text(L, 1), static_cast<int>(luaL_optinteger(L, 2, 0))));
  return 1;
}

int prefs_set_string(lua_State* L) {
  player_of(L).prefs().set_string(check_text(L, 1), check_text(L, 2));
  return 0;
}

int prefs_get_string(lua_State* L) {
  const std::string fallback = lua_isnoneornil(L, 2) ? std::string() : check_text(L, 2);
  push_value(L, player_of(L).prefs().get_string(check_text(L, 1), fallback));
  return 1;
}

int prefs_set_bool(lua_State* L) {
  luaL_checkany(L, 2);
  player_of(L).prefs().set_bool(check_text(L, 1), lua_toboolean(L, 2));
  return 0;
}

int prefs_has_key(lua_State* L) {
  lua_pushboolean(L, player_of(L).prefs().has_key(check_text(L, 1)));
  return 1;
}

int prefs_delete_key(lua_State* L) {
  player_of(L).prefs().delete_key(check_text(L, 1));
  return 0;
}

constexpr luaL_Reg kPrefs[] = {
    {"set_int", prefs_set_int},       {"get_int", prefs_get_int},   {"set_string", prefs_set_string},
    {"get_string", prefs_get_string}, {"set_bool", prefs_set_bool}, {"has_key", prefs_has_key},
    {"delete_key", prefs_delete_key}, {nullptr, nullptr},
};

// time

int time_frame_count(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(player_of(L).loop().frame_count()));
  return 1;
}

int time_realtime(lua_State* L) {
  lua_pushnumber(L, player_of(L).loop().realtime_since_startup());
  return 1;
}

int time_delta(lua_State* L) {
  lua_pushnumber(L, player_of(L).loop().delta_time());
  return 1;
}

int time_scale(lua_State* L) {
  lua_pushnumber(L, player_of(L).loop().time_scale());
  return 1;
}

int time_set_scale(lua_State* L) {
  const lua_Number scale = luaL_checknumber(L, 1);
  if (!(scale >= 0)) return luaL_error(L, "the time scale cannot be negative");
  player_of(L).loop().set_time_scale(static_cast<float>(scale));
  return 0;
}

int time_delay(lua_State* L) {
  const lua_Integer milliseconds = luaL_checkinteger(L, 1);
  if (milliseconds < 0 || milliseconds > INT32_MAX) return luaL_error(L, "delay: %I ms is out of range", milliseconds);
  push_task(L, player_of(L).loop().delay(static_cast<int>(milliseconds)));
  return 1;
}

Task<void> next_frame_of(FrameLoop& loop) { co_await loop.next_frame(); }

int time_next_frame(lua_State* L) {
  push_task(L, next_frame_of(player_of(L).loop()));
  return 1;
}

constexpr luaL_Reg kTime[] = {
    {"frame_count", time_frame_count}, {"realtime", time_realtime},     {"delta", time_delta},
    {"scale", time_scale},             {"set_scale", time_set_scale},   {"delay", time_delay},
    {"next_frame", time_next_frame},   {nullptr, nullptr},
};

// files: paths relative to the writable data folder, which none may leave.

fs::FilePath data_path(lua_State* L, int index) {
  const std::string relative = check_text(L, index);
  if (relative.empty() || relative.find('\0') != std::string::npos) {
    throw IoError("files: '" + relative + "' is no relative path");
  }
  const std::string folder = stdfs::absolute(player_of(L).app().persistent_data_path()).string();
  std::optional<fs::FilePath> path;
  if (stdfs::path(relative).is_relative()) path = fs::confine(folder + "/" + relative, {folder});
  if (!path) throw IoError("files: the path '" + relative + "' leaves the writable data folder");
  return *std::move(path);
}

int files_read(lua_State* L) {
  push_value(L, fs::read_all_bytes(data_path(L, 1), player_of(L).settings().max_file_bytes));
  return 1;
}

int files_write(lua_State* L) {
  const fs::FilePath path = data_path(L, 1);
  const std::string content = check_text(L, 2);
  fs::create_directory(path.parent());
  fs::write_all_text(path, content);
  return 0;
}

int files_exists(lua_State* L) {
  lua_pushboolean(L, fs::file_exists(data_path(L, 1)));
  return 1;
}

constexpr luaL_Reg kFiles[] = {
    {"read", files_read}, {"write", files_write}, {"exists", files_exists}, {nullptr, nullptr}};

void set_library(lua_State* L, const char* name, const luaL_Reg* functions) {
  lua_newtable(L);
  internal::set_guarded_functions(L, functions);
  lua_setfield(L, -2, name);
}

}  // namespace

void push_value(lua_State* L, bool value) { lua_pushboolean(L, value); }
void push_value(lua_State* L, double value) { lua_pushnumber(L, value); }
void push_value(lua_State* L, const char* value) { lua_pushstring(L, value); }
void push_value(lua_State* L, std::string_view value) { lua_pushlstring(L, value.data(), value.size()); }
void push_value(lua_State* L, const std::string& value) { lua_pushlstring(L, value.data(), value.size()); }
void push_value(lua_State* L, const engine::Bytes& bytes) {
  lua_pushlstring(L, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
void push_value(lua_State* L, GameObject* object) { push_object(L, object); }

namespace internal {

void open_engine_bindings(lua_State* L) {
  set_library(L, "log", kLog);
  set_library(L, "prefs", kPrefs);
  set_library(L, "time", kTime);
  set_library(L, "files", kFiles);
}

}  // namespace internal
}  // namespace engine::script
