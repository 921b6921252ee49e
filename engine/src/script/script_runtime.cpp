// The Lua state and the sandbox that every module's environment reads.

#include <array>
#include <exception>
#include <string>

#include "engine/errors.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/script.h"
#include "engine/script_bindings.h"
#include "script_internal.h"

namespace engine {

namespace {

using script::internal::kBaseKey;
using script::internal::kModulesKey;

// The parts of the standard base library that touch nothing outside the state.
constexpr std::array<const char*, 17> kSafeBaseFunctions{
    "assert", "error",  "getmetatable", "ipairs",   "next",   "pairs",  "pcall", "rawequal", "rawget",
    "rawlen", "rawset", "select",       "setmetatable", "tonumber", "tostring", "type", "xpcall",
};
constexpr std::array<const char*, 4> kSafeOsFunctions{"clock", "date", "difftime", "time"};

// print: the values through tostring, joined by tabs, as one info line.
int print_line(lua_State* L) {
  // Counted before the buffer starts, because a buffer may keep slots of its own on the stack.
  // print(1, nil) logs "1", a tab and "nil"; print() logs an empty line.
  const int count = lua_gettop(L);
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  for (int i = 1; i <= count; ++i) {
    if (i > 1) luaL_addchar(&buffer, '\t');
    luaL_tolstring(L, i, nullptr);
    luaL_addvalue(&buffer);
  }
  luaL_pushresult(&buffer);
  std::string line = lua_tostring(L, -1);
  script::runtime_of(L).player().log().info(line);
  return 0;
}

// load(chunk [, chunkname [, mode [, env]]]) of text only; the environment
// defaults to the sandbox, never the state's real globals.
int load_text(lua_State* L) {
  std::size_t size = 0;
  const char* chunk = luaL_checklstring(L, 1, &size);
  const char* name = luaL_optstring(L, 2, "=(load)");
  const char* mode = luaL_optstring(L, 3, "t");
  if (std::string_view(mode) != "t") return luaL_error(L, "load: only text chunks (mode \"t\") can be loaded");
  // Has to be read before the chunk is loaded: with three arguments the new function lands in slot
  // 4 and would pass for an environment. An explicit nil counts as given, so the chunk then gets
  // nil as its environment.
  const bool has_env = !lua_isnone(L, 4);
  if (luaL_loadbufferx(L, chunk, size, name, "t") != LUA_OK) {
    luaL_pushfail(L);
    lua_insert(L, -2);
    return 2;
  }
  if (has_env) {
    lua_pushvalue(L, 4);
  } else {
    lua_getfield(L, LUA_REGISTRYINDEX, kBaseKey);
  }
  // The first upvalue of a text chunk is its _ENV, which luaL_loadbufferx has just set to the real
  // globals. Without this line the chunk would run on those.
  lua_setupvalue(L, -2, 1);
  return 1;
}

// Runs the binding stored as the closure's upvalue; a C++ exception becomes
// a Lua error. Lua's own errors and yields pass through untouched.
int guard(lua_State* L) {
  auto function = lua_tocfunction(L, lua_upvalueindex(1));
  // Kept outside the try so that the handler has ended and the exception is destroyed before
  // luaL_error leaves the function.
  std::string message;
  try {
    return function(L);
  } catch (const std::exception& failure) {
    message = failure.what();
  }
  return luaL_error(L, "%s", message.c_str());
}

void copy_field(lua_State* L, int from, const char* name) {
  lua_getfield(L, from, name);
  lua_setfield(L, -2, name);
}

// The table every module environment reads through __index.
void build_base(lua_State* L) {
  luaL_openlibs(L);  // into the real globals, which no module sees
  lua_pushglobaltable(L);
  const int globals = lua_gettop(L);
  lua_newtable(L);
  for (const char* name : kSafeBaseFunctions) copy_field(L, globals, name);
  for (const char* library : {"coroutine", "math", "string", "table", "utf8"}) copy_field(L, globals, library);
  copy_field(L, globals, "_VERSION");
  lua_newtable(L);
  lua_getfield(L, globals, "os");
  for (const char* name : kSafeOsFunctions) {
    lua_getfield(L, -1, name);
    lua_setfield(L, -3, name);
  }
  lua_pop(L, 1);
  lua_setfield(L, -2, "os");
  lua_pushcfunction(L, print_line);
  lua_setfield(L, -2, "print");
  lua_pushcfunction(L, load_text);
  lua_setfield(L, -2, "load");
  // _G is the base table itself, so a module that writes _G.x changes what the other modules read
  // too.
  lua_pushvalue(L, -1);
  lua_setfield(L, -2, "_G");

  lua_newtable(L);
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, kModulesKey);
  lua_setfield(L, -2, "modules");

  lua_newtable(L);
  script::internal::open_engine_bindings(L);
  script::internal::open_scene_bindings(L);
  lua_setfield(L, -2, "engine");
  script::internal::open_coroutines(L);

  lua_setfield(L, LUA_REGISTRYINDEX, kBaseKey);
  lua_settop(L, 0);
}

}  // namespace

ScriptRuntime::ScriptRuntime(Player& player) : impl_(std::make_unique<Impl>(player)) {
  lua_State* L = luaL_newstate();
  if (!L) throw ScriptError("the script runtime cannot make a Lua state: out of memory");
  // The state and the runtime's address in its extra space are set before build_base, so that code
  // run from there can already use runtime_of. The address is kept raw, so the runtime must stay
  // where it is.
  impl_->L = L;
  *static_cast<ScriptRuntime**>(lua_getextraspace(L)) = this;
  build_base(L);
  script::internal::register_behaviour_type();
}

ScriptRuntime::~ScriptRuntime() {
  // lua_close comes last because it still runs finalizers, such as the __gc of scene handles,
  // while impl_ is there until the body ends.
  impl_->alive.reset();
  impl_->coroutines.clear();
  lua_close(impl_->L);
}

MetadataResult ScriptRuntime::load_metadata(std::span<const std::uint8_t> image, ImageMode mode) {
  return impl_->metadata.load(image, mode);
}

const MetadataRegistry& ScriptRuntime::metadata() const { return impl_->metadata; }

const std::vector<std::string>& ScriptRuntime::loaded_modules() const { return impl_->loaded_modules; }

Player& ScriptRuntime::player() { return impl_->player; }

lua_State* ScriptRuntime::state() { return impl_->L; }

std::size_t ScriptRuntime::pending_coroutines() const { return impl_->coroutines.size(); }

namespace script {

// Works from a coroutine too: Lua copies the main thread's extra space into each new thread.
ScriptRuntime& runtime_of(lua_State* L) { return **static_cast<ScriptRuntime**>(lua_getextraspace(L)); }

void register_library(lua_State* L, const char* name, const luaL_Reg* functions) {
  lua_getfield(L, LUA_REGISTRYINDEX, kBaseKey);
  lua_newtable(L);
  internal::set_guarded_functions(L, functions);
  lua_setfield(L, -2, name);
  lua_pop(L, 1);
}

// f is called inside guard's own frame, so it finds its arguments at the usual indexes and its
// result count is handed straight on. Upvalue 1 is f itself, so a binding cannot keep data there.
void push_function(lua_State* L, lua_CFunction f) {
  lua_pushcfunction(L, f);
  lua_pushcclosure(L, guard, 1);
}

void push_library(lua_State* L, const char* name) {
  lua_getfield(L, LUA_REGISTRYINDEX, kBaseKey);
  lua_getfield(L, -1, name);
  lua_remove(L, -2);
}

namespace internal {

void set_guarded_functions(lua_State* L, const luaL_Reg* functions) {
  for (const luaL_Reg* entry = functions; entry->name; ++entry) {
    push_function(L, entry->func);
    lua_setfield(L, -2, entry->name);
  }
}

// Tests the type first, as lua_tolstring gives null for a table or nil. The value stays on the
// stack for the caller to pop.
std::string error_text(lua_State* L) {
  if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
    std::size_t size = 0;
    const char* text = lua_tolstring(L, -1, &size);
    return std::string(text, size);
  }
  return std::string("(error object is a ") + luaL_typename(L, -1) + " value)";
}

void protected_call(lua_State* L, lua_CFunction f, int nargs, int nresults, const std::string& prefix) {
  lua_pushcfunction(L, f);
  // Moves f below its arguments, the order lua_pcall wants: with nargs 2, "a b f" becomes "f a b".
  lua_insert(L, -nargs - 1);
  if (lua_pcall(L, nargs, nresults, 0) != LUA_OK) {
    // The text is built while the error object is still on the stack. lua_pcall has already taken
    // f and the arguments, so after the pop nothing of the call is left when the exception leaves.
    std::string message = prefix + error_text(L);
    lua_pop(L, 1);
    throw ScriptError(message);
  }
}

}  // namespace internal
}  // namespace script
}  // namespace engine
