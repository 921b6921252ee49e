/*
 * Runs Lua snippets against a player whose shell is set up. load wraps a body as a module and
 * passes it to the script runtime, run_lua uses that loading as the execution itself, and call
 * invokes a function of a module by name.
 */
#include "bindings_fixture.h"

#include "ShellSetup.h"
#include "engine/errors.h"
#include "engine/script.h"
#include "engine/script_bindings.h"
#include "module_builder.h"
#include "shell_statics.h"

namespace halvo::testing {

void BindingsTest::SetUp() {
  ScriptedRequestTest::SetUp();
  ShellStatics::reset();
  SetUpShell(player());
}

void BindingsTest::load(std::string_view name, std::string_view body) {
  try {
    player().script().load_assembly(to_bytes(module_source(name, body)));
  } catch (const engine::ScriptError& error) {
    ADD_FAILURE() << error.what();
  }
}

// The return goes on a line of its own, so a body that ends in a Lua line comment does not swallow
// it.
void BindingsTest::run_lua(std::string_view body) { load("Check", std::string(body) + "\nreturn {}"); }

std::string BindingsTest::call(std::string_view module, const char* function) {
  lua_State* L = player().script().state();
  engine::script::push_module(L, module);
  lua_getfield(L, -1, function);
  // Drops the module table from under the function, so that the protected call consumes the
  // function and leaves the stack as it was.
  lua_remove(L, -2);
  std::string message;
  if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
    message = lua_tostring(L, -1);
    lua_pop(L, 1);
  }
  return message;
}

engine::GameObject& BindingsTest::add_behaviour(const std::string& object_name, const std::string& class_name) {
  auto roots = engine::parse_objects(
      R"({"name": ")" + object_name + R"(", "components": [{"type": "script", "class": ")" + class_name + R"("}]})",
      "test scene");
  return player().scene().adopt(roots.front());
}

std::vector<std::string> BindingsTest::marked_lines() const {
  std::vector<std::string> marked;
  for (const std::string& text : log_texts()) {
    if (text.starts_with("> ")) marked.push_back(text.substr(2));
  }
  return marked;
}

}  // namespace halvo::testing
