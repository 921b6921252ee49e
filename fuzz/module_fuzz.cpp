// The assembly load of any bytes: a registered module or a ScriptError.
// The module code runs with an instruction budget and a memory cap, and
// without the engine's bindings, so that the fuzzer neither hangs nor
// writes files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include <lua.hpp>

#include "engine/errors.h"
#include "engine/metadata.h"
#include "engine/player.h"
#include "engine/script.h"
#include "fuzz_player.h"

namespace {

constexpr std::size_t kMemoryCap = 64u << 20;

struct Budget {
  lua_Alloc allocate;
  void* state;
  std::size_t used = 0;
};

// For a null block Lua passes a type code as old_size, so that counts as 0. The cap refuses growth
// only, as Lua relies on shrinking and freeing to succeed. With 1000 bytes used, growing a block
// from 100 to 300 makes 1200.
void* capped_allocate(void* ud, void* block, std::size_t old_size, std::size_t new_size) {
  auto* budget = static_cast<Budget*>(ud);
  const std::size_t old_counted = block ? old_size : 0;
  if (new_size > old_counted && budget->used - old_counted + new_size > kMemoryCap) return nullptr;
  void* result = budget->allocate(budget->state, block, old_size, new_size);
  // A null result for new_size 0 is a completed free; any other null leaves the old block, and so
  // the count, unchanged.
  if (result || new_size == 0) budget->used = budget->used - old_counted + new_size;
  return result;
}

void out_of_instructions(lua_State* L, lua_Debug*) { luaL_error(L, "instruction budget spent"); }

engine::ScriptRuntime& runtime() {
  static std::unique_ptr<engine::Player> player = [] {
    auto made = make_fuzz_player("module");
    engine::ScriptRuntime& script = made->script();
    for (const engine::AotAssembly& assembly : engine::aot_assemblies()) {
      const std::string image = engine::metadata_image_text(assembly);
      script.load_metadata(std::span(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()),
                           engine::ImageMode::SuperSet);
    }
    // _G leads to the shared base table, so these writes also hold for the modules loaded later.
    const std::string setup = "--! module FuzzSetup\n_G.engine = nil\n_G.print = function() end\nreturn {}\n";
    script.load_assembly(std::span(reinterpret_cast<const std::uint8_t*>(setup.data()), setup.size()));
    lua_State* L = script.state();
    // Static, because the state keeps its address. The limits go in after the setup module, which
    // therefore loads without them.
    static Budget budget;
    budget.allocate = lua_getallocf(L, &budget.state);
    lua_setallocf(L, capped_allocate, &budget);
    lua_sethook(L, out_of_instructions, LUA_MASKCOUNT, 1'000'000);
    return made;
  }();
  return player->script();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  engine::ScriptRuntime& script = runtime();
  const std::size_t before = script.loaded_modules().size();
  try {
    script.load_assembly(std::span(data, size));
  } catch (const engine::ScriptError&) {
    if (script.loaded_modules().size() != before) std::abort();  // a rejection registered something
  }
  // The state is reused for the next input, so slots left behind would pile up.
  if (lua_gettop(script.state()) != 0) std::abort();
  return 0;
}
