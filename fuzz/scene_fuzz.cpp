// Scene and template files from outside bytes: parsed into objects, brought
// to life in a scene (script behaviours of the class Fuzz.Any turn their
// fields into Lua values and walk them), copied as a template is, and
// destroyed again. A bad file may only raise FormatError.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "engine/errors.h"
#include "engine/player.h"
#include "engine/scene.h"
#include "engine/script.h"
#include "fuzz_player.h"

namespace {

// Touches every field, nested ones included, as loaded code would.
constexpr std::string_view kModule = R"lua(--! module Fuzz
local function walk(value, depth)
  if type(value) == "table" and depth < 200 then
    for _, nested in pairs(value) do walk(nested, depth + 1) end
  end
end
local Any = {}
function Any:Awake()
  for key, value in pairs(self) do walk(value, 1) end
end
return { Any = Any }
)lua";

engine::Player& player() {
  static std::unique_ptr<engine::Player> player = [] {
    auto made = make_fuzz_player("scene");
    made->script().load_assembly(std::span(reinterpret_cast<const std::uint8_t*>(kModule.data()), kModule.size()));
    return made;
  }();
  return *player;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  engine::Player& current = player();
  engine::Scene& scene = current.scene();
  try {
    auto roots = engine::parse_objects(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
    scene.adopt(roots);
    for (const auto& root : roots) {
      if (!root->destroyed()) scene.instantiate(*root);
    }
  } catch (const engine::FormatError&) {
  }
  scene.clear();
  scene.update();  // frees what was destroyed
  if (!scene.roots().empty() || lua_gettop(current.script().state()) != 0) std::abort();
  return 0;
}
