// Lua values held from C++: one registry reference per hold, released with
// the last copy while the runtime lives. The runtime closes its state with
// every reference in it, so a hold that outlives the runtime touches nothing.

#include <memory>

#include "engine/script.h"
#include "engine/script_bindings.h"
#include "script_internal.h"

namespace engine::script {

struct HeldValue::Hold {
  Hold(lua_State* main, int reference, std::weak_ptr<void> alive)
      : state(main), ref(reference), runtime_alive(std::move(alive)) {}
  ~Hold() {
    if (!runtime_alive.expired()) luaL_unref(state, LUA_REGISTRYINDEX, ref);
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  lua_State* state;
  int ref;
  std::weak_ptr<void> runtime_alive;
};

HeldValue::HeldValue(lua_State* L, int index) {
  ScriptRuntime& runtime = runtime_of(L);
  auto hold = std::make_shared<Hold>(runtime.state(), LUA_NOREF, runtime.impl().alive);
  lua_pushvalue(L, index);
  hold->ref = luaL_ref(L, LUA_REGISTRYINDEX);
  hold_ = std::move(hold);
}

void HeldValue::push(lua_State* L) const {
  std::shared_ptr<void> alive = hold_->runtime_alive.lock();
  if (!alive || alive != runtime_of(L).impl().alive) {
    lua_pushnil(L);
    return;
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, hold_->ref);
}

}  // namespace engine::script
