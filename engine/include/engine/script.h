#pragma once
// The script runtime: one Lua 5.4 state per player, built as C++ so that
// Lua errors unwind C++ frames as exceptions.
//
// It takes the metadata images of the ahead-of-time assemblies (metadata.h),
// loads code modules into a sandbox, and runs script behaviours' callbacks
// as coroutines that can await the platform's tasks (script_bindings.h).
//
// A code-module image is Lua 5.4 source whose first line is its header:
//   --! module <Name>[ needs <Assembly>[ <Assembly>...]]
// <Name> is a Lua identifier; each <Assembly> is one of the six ahead-of-time
// assemblies, whose metadata must have been handed over before the load.
// The source is compiled in text mode only, run once in its own environment,
// and must return the module's table, which is then registered under <Name>.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/metadata.h"

struct lua_State;

namespace engine {

class Player;

struct ModuleHeader {
  std::string name;
  std::vector<std::string> needs;
};

// The header line of a code-module image; raises ScriptError saying why.
ModuleHeader parse_module_header(std::string_view image);
// The header and a text-mode compile, nothing run; raises ScriptError.
ModuleHeader check_module_image(std::string_view image);

class ScriptRuntime {
 public:
  explicit ScriptRuntime(Player& player);
  ~ScriptRuntime();
  ScriptRuntime(const ScriptRuntime&) = delete;
  ScriptRuntime& operator=(const ScriptRuntime&) = delete;

  // Metadata hand-over of one inflated image.
  MetadataResult load_metadata(std::span<const std::uint8_t> image, ImageMode mode);
  const MetadataRegistry& metadata() const;

  // Loads an inflated code-module image and returns the module's name. Any
  // rejection raises ScriptError whose message says why, and registers
  // nothing. Loading a module again replaces its table; behaviours already
  // awake keep the class they woke with.
  std::string load_assembly(std::span<const std::uint8_t> image);
  bool module_loaded(std::string_view name) const;
  // Names in the order of their first load.
  const std::vector<std::string>& loaded_modules() const;

  Player& player();
  lua_State* state();
  // Coroutines that are suspended in an await.
  std::size_t pending_coroutines() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
