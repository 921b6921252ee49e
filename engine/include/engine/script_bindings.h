#pragma once
// Writing bindings for the loaded code, in the Lua C API style, and the task
// bridge that lets a script coroutine await any Task<T> of the platform.
//
// Bindings: small lua_CFunctions registered with register_library. Each is
// called through a guard that turns a C++ exception into a Lua error with
// the exception's message, so a binding may simply throw.
//
// The task bridge: a binding returns an awaitable with push_task; Lua code
// waits for it with the global await:
//
//   int read_bytes(lua_State* L) {                   // Shell.read_bytes(path)
//     std::string path = luaL_checkstring(L, 1);
//     engine::script::push_task(L, AsyncFileInfoMain::ReadAllBytesAsync(path));
//     return 1;
//   }
//   -- Lua, in a behaviour callback:
//   local bytes = await(Shell.read_bytes("Code/x.bytes"))
//
// await(x) returns the task's value converted to Lua (nothing for Task<void>)
// at once when the task has ended, else suspends the calling coroutine and
// resumes it, on the main thread, as soon as the task ends. A failed task
// raises a Lua error in the coroutine with the failure's message (pcall can
// catch it). A pending task can be awaited only by a coroutine that the
// runtime drives (a behaviour callback or start_coroutine), and by one
// coroutine at a time; an ended one anywhere, any number of times.

#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <lua.hpp>

#include "engine/bytes.h"
#include "engine/task.h"

namespace engine {

class GameObject;
class ScriptRuntime;

namespace script {

// The runtime that owns a Lua state (any of its threads).
ScriptRuntime& runtime_of(lua_State* L);

// Adds a table of functions, each behind the exception guard, to the
// environment of every module under name. functions ends with {nullptr, nullptr}.
void register_library(lua_State* L, const char* name, const luaL_Reg* functions);
// Pushes f behind the same guard, for tables and metatables of one's own.
void push_function(lua_State* L, lua_CFunction f);
// Pushes the table of a library of the modules' environment (one of
// register_library's, or "engine"), or nil; to give it a metatable, say.
void push_library(lua_State* L, const char* name);

// Pushes the table of a loaded module, or nil.
void push_module(lua_State* L, std::string_view name);

// Calls the function below the nargs arguments at the top of L's stack as a
// runtime-driven coroutine, which runs at once up to its first pending
// await. Pops the function and the arguments. A failure that ends it is
// logged as an exception line "<label>: <message>" with the Lua traceback.
void start_coroutine(lua_State* L, int nargs, std::string label);

// Scene objects are userdata holding a Ref; a method on an object that is
// gone raises a Lua error naming the object.
void push_object(lua_State* L, GameObject* object);  // nil for null
GameObject& check_object(lua_State* L, int index);

// A Lua value held from C++ by reference: push gives back the very table,
// function or userdata, which the collector keeps for as long as a copy of
// the HeldValue lives (copies share one hold). Once its runtime is gone, or
// pushed into another runtime, it is nil.
class HeldValue {
 public:
  // Holds the value at index of L.
  HeldValue(lua_State* L, int index);
  void push(lua_State* L) const;

 private:
  struct Hold;
  std::shared_ptr<Hold> hold_;
};

// Default conversions of task values to one Lua value.
void push_value(lua_State* L, bool value);
void push_value(lua_State* L, double value);
void push_value(lua_State* L, const char* value);
void push_value(lua_State* L, std::string_view value);
void push_value(lua_State* L, const std::string& value);
void push_value(lua_State* L, const engine::Bytes& bytes);  // a byte string
void push_value(lua_State* L, GameObject* object);
template <std::integral T>
  requires(!std::same_as<T, bool>)
void push_value(lua_State* L, T value) {
  lua_pushinteger(L, static_cast<lua_Integer>(value));
}
template <class T>
void push_value(lua_State* L, const std::optional<T>& value) {  // nothing is nil
  if (value) {
    push_value(L, *value);
  } else {
    lua_pushnil(L);
  }
}

namespace detail {

// The shared state of one awaitable: filled once by the task's end.
class AwaitState : public std::enable_shared_from_this<AwaitState> {
 public:
  using Pusher = std::function<void(lua_State*)>;
  explicit AwaitState(ScriptRuntime& runtime);

  void succeed(Pusher push);
  void fail(std::exception_ptr failure);

  bool done() const { return done_; }
  // Pushes the value, or raises the failure as a Lua error.
  int push_outcome(lua_State* L);
  // Called once the state is filled; false when another waiter is set.
  bool set_waiter(std::function<void()> waiter);

 private:
  void finish();

  std::weak_ptr<void> runtime_alive_;
  ScriptRuntime* runtime_;
  bool done_ = false;
  Pusher push_;
  std::exception_ptr failure_;
  std::function<void()> waiter_;
};

// Pushes a new awaitable userdata and returns its state.
std::shared_ptr<AwaitState> push_awaitable(lua_State* L);

template <class T, class Convert>
Task<void> forward_outcome(Task<T> task, std::shared_ptr<AwaitState> state, Convert convert) {
  std::exception_ptr failure;
  std::shared_ptr<T> value;
  try {
    value = std::make_shared<T>(co_await task);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    state->fail(failure);
  } else {
    state->succeed([value, convert](lua_State* L) { convert(L, static_cast<const T&>(*value)); });
  }
}

Task<void> forward_outcome(Task<void> task, std::shared_ptr<AwaitState> state);

}  // namespace detail

// Pushes an awaitable for task. convert(lua_State*, const T&) pushes one
// value; it may throw, which raises a Lua error at the await.
template <class T, class Convert>
void push_task(lua_State* L, Task<T> task, Convert convert) {
  auto state = detail::push_awaitable(L);
  start(detail::forward_outcome(std::move(task), std::move(state), std::move(convert)));
}

template <class T>
void push_task(lua_State* L, Task<T> task) {
  push_task(L, std::move(task), [](lua_State* state, const T& value) { push_value(state, value); });
}

void push_task(lua_State* L, Task<void> task);

}  // namespace script
}  // namespace engine
