#pragma once
// A player with the shell set up (component types and the members for the
// loaded code), and helpers that run Lua through the script runtime.

#include <string>
#include <string_view>
#include <vector>

#include "engine/scene.h"
#include "scripted_requests.h"

namespace halvo::testing {

class BindingsTest : public ScriptedRequestTest {
 protected:
  void SetUp() override;

  // Loads a module (body returns its table); a rejection fails the test.
  void load(std::string_view name, std::string_view body);
  // Runs body as the body of a module; a failed assert fails the test with its message.
  void run_lua(std::string_view body);
  // Calls module.function() in protected mode; its error message, or "" when it ran.
  std::string call(std::string_view module, const char* function);
  // A live scene object carrying the script behaviour "Module.Class".
  engine::GameObject& add_behaviour(const std::string& object_name, const std::string& class_name);

  // Log lines that start with "> ", the marker of the test modules' own lines.
  std::vector<std::string> marked_lines() const;
};

}  // namespace halvo::testing
