#pragma once
// The script runtime on Lua 5.4.

namespace engine {

class Player;

class ScriptRuntime {
 public:
  explicit ScriptRuntime(Player& player);
  ~ScriptRuntime();

 private:
  Player& player_;
};

}  // namespace engine
