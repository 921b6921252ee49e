#pragma once
// What the script runtime's source files share.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <lua.hpp>

#include "engine/metadata.h"
#include "engine/script.h"

namespace engine {

namespace script::internal {

class Coroutine;

// Registry keys of the runtime's own tables.
inline constexpr const char* kBaseKey = "engine.base";        // what every module environment reads
inline constexpr const char* kModulesKey = "engine.modules";  // module name -> module table

void open_coroutines(lua_State* L);      // await and the awaitable type, into the table on top
void open_engine_bindings(lua_State* L); // log, prefs, time, files, into the table on top
void open_scene_bindings(lua_State* L);  // scene, into the table on top
void register_behaviour_type();

// Sets each function, behind the guard that turns a C++ exception into a
// Lua error, into the table on top.
void set_guarded_functions(lua_State* L, const luaL_Reg* functions);
// The message of the error object on top of L (any type), without popping it.
std::string error_text(lua_State* L);
// Calls f in protected mode with the values on the stack; raises ScriptError
// with prefix + the Lua message on failure. Leaves nresults on the stack.
void protected_call(lua_State* L, lua_CFunction f, int nargs, int nresults, const std::string& prefix);

}  // namespace script::internal

struct ScriptRuntime::Impl {
  explicit Impl(Player& owner) : player(owner) {}

  Player& player;
  lua_State* L = nullptr;
  // Expires with the runtime, so that late task ends touch nothing.
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  MetadataRegistry metadata;
  std::vector<std::string> loaded_modules;
  // Driven coroutines by their Lua thread, while they run or wait.
  std::unordered_map<lua_State*, std::shared_ptr<script::internal::Coroutine>> coroutines;
  // Registry references of finished threads kept for reuse.
  std::vector<int> spare_threads;
};

}  // namespace engine
