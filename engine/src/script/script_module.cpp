// Code-module images: the header line, the text-mode compile, and the load
// that runs a module in its own environment and registers its table.

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/script.h"
#include "engine/script_bindings.h"
#include "script_internal.h"

namespace engine {

namespace {

constexpr std::string_view kHeaderForm = "\"--! module <Name>[ needs <Assembly> ...]\"";

[[noreturn]] void bad_header(const std::string& reason) {
  throw ScriptError("bad header: " + reason + "; the first line must be " + std::string(kHeaderForm));
}

bool lua_identifier(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '_') return false;
  }
  return true;
}

std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> tokens;
  while (true) {
    std::size_t space = line.find(' ');
    tokens.push_back(line.substr(0, space));
    if (space == std::string_view::npos) return tokens;
    line.remove_prefix(space + 1);
  }
}

// Compiles the source in text mode; leaves the chunk on top.
void compile(lua_State* L, std::string_view source, const std::string& module_name) {
  const std::string chunk_name = "=" + module_name;
  if (luaL_loadbufferx(L, source.data(), source.size(), chunk_name.c_str(), "t") != LUA_OK) {
    std::string message = "compile error in module '" + module_name + "': " + script::internal::error_text(L);
    lua_pop(L, 1);
    throw ScriptError(message);
  }
}

// Restores the stack of the main state whichever way a load ends.
class StackGuard {
 public:
  explicit StackGuard(lua_State* L) : L_(L), top_(lua_gettop(L)) {}
  ~StackGuard() { lua_settop(L_, top_); }
  StackGuard(const StackGuard&) = delete;
  StackGuard& operator=(const StackGuard&) = delete;

 private:
  lua_State* L_;
  int top_;
};

// A module's compile and first run make objects that mostly stay alive, and
// each collection cycle walks the whole heap, every module loaded before
// included: at the usual pause, where a cycle starts once the heap has
// doubled, seven modules of 10 MB spent a fifth of their load there, more
// per megabyte the more was loaded. During a load a cycle starts only once
// the heap has grown fourfold. The collector still runs, so a chunk that
// makes garbage in a loop stays bounded.
class LoadingPause {
 public:
  explicit LoadingPause(lua_State* L) : L_(L), previous_(lua_gc(L, LUA_GCSETPAUSE, kLoadingPause)) {}
  ~LoadingPause() { lua_gc(L_, LUA_GCSETPAUSE, previous_); }
  LoadingPause(const LoadingPause&) = delete;
  LoadingPause& operator=(const LoadingPause&) = delete;

 private:
  static constexpr int kLoadingPause = 400;  // percent of the heap after the last cycle
  lua_State* L_;
  int previous_;
};

}  // namespace

ModuleHeader parse_module_header(std::string_view image) {
  if (image.starts_with(LUA_SIGNATURE)) {
    throw ScriptError("binary chunk refused: a code module must be Lua source, loaded in text mode only");
  }
  std::string_view line = image.substr(0, image.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::vector<std::string_view> tokens = split_spaces(line);
  if (tokens.size() < 3 || tokens[0] != "--!" || tokens[1] != "module") bad_header("no module header");
  if (!lua_identifier(tokens[2])) bad_header("the module name '" + std::string(tokens[2]) + "' is no identifier");
  ModuleHeader header{std::string(tokens[2]), {}};
  if (tokens.size() == 3) return header;
  if (tokens[3] != "needs" || tokens.size() == 4) bad_header("after the module name only \"needs\" and assemblies may follow");
  for (std::size_t i = 4; i < tokens.size(); ++i) {
    if (!find_aot_assembly(tokens[i])) bad_header("unknown assembly '" + std::string(tokens[i]) + "'");
    header.needs.emplace_back(tokens[i]);
  }
  return header;
}

ModuleHeader check_module_image(std::string_view image) {
  ModuleHeader header = parse_module_header(image);
  std::unique_ptr<lua_State, void (*)(lua_State*)> state(luaL_newstate(), lua_close);
  if (!state) throw ScriptError("cannot make a Lua state: out of memory");
  compile(state.get(), image, header.name);
  return header;
}

std::string ScriptRuntime::load_assembly(std::span<const std::uint8_t> image) {
  const std::string_view source(reinterpret_cast<const char*>(image.data()), image.size());
  const ModuleHeader header = parse_module_header(source);
  for (const std::string& assembly : header.needs) {
    if (!impl_->metadata.loaded(assembly)) {
      throw ScriptError("metadata not handed over: module '" + header.name + "' needs " + assembly);
    }
  }
  lua_State* L = impl_->L;
  StackGuard guard(L);
  const LoadingPause pause(L);
  compile(L, source, header.name);

  // Its own globals; everything else is read from the sandbox.
  lua_newtable(L);
  lua_newtable(L);
  lua_getfield(L, LUA_REGISTRYINDEX, script::internal::kBaseKey);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  lua_setupvalue(L, -2, 1);

  if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
    throw ScriptError("error while running module '" + header.name + "': " + script::internal::error_text(L));
  }
  if (!lua_istable(L, -1)) {
    throw ScriptError("module '" + header.name + "' returned no table (it returned a " +
                      luaL_typename(L, -1) + " value)");
  }
  lua_getfield(L, LUA_REGISTRYINDEX, script::internal::kModulesKey);
  lua_pushvalue(L, -2);
  lua_setfield(L, -2, header.name.c_str());
  if (!module_loaded(header.name)) impl_->loaded_modules.push_back(header.name);
  return header.name;
}

bool ScriptRuntime::module_loaded(std::string_view name) const {
  for (const std::string& loaded : impl_->loaded_modules) {
    if (loaded == name) return true;
  }
  return false;
}

namespace script {

void push_module(lua_State* L, std::string_view name) {
  lua_getfield(L, LUA_REGISTRYINDEX, internal::kModulesKey);
  lua_pushlstring(L, name.data(), name.size());
  lua_rawget(L, -2);
  lua_remove(L, -2);
}

}  // namespace script
}  // namespace engine
