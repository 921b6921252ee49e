/*
 * Defines a script runtime that stores its player at construction.
 */
#include "engine/script.h"

namespace engine {

ScriptRuntime::ScriptRuntime(Player& player) : player_(player) { (void)player_; }
ScriptRuntime::~ScriptRuntime() = default;

}  // namespace engine
