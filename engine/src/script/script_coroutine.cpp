// Runtime-driven coroutines, the awaitable type, and the global await.

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "engine/frame_loop.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/script.h"
#include "engine/script_bindings.h"
#include "script_internal.h"

namespace engine::script {

namespace internal {

// One Lua thread that the runtime resumes: started by start_coroutine,
// resumed by the end of the task it awaits, dropped when it ends.
class Coroutine : public std::enable_shared_from_this<Coroutine> {
 public:
  Coroutine(ScriptRuntime::Impl& runtime, lua_State* thread, int thread_ref, std::string label)
      : runtime_(runtime), thread_(thread), thread_ref_(thread_ref), label_(std::move(label)) {}

  lua_State* thread() const { return thread_; }
  void mark_awaiting() { awaiting_ = true; }

  void resume(int nargs) {
    auto self = shared_from_this();  // finish() drops the runtime's reference
    awaiting_ = false;
    int results = 0;
    const int status = lua_resume(thread_, nullptr, nargs, &results);
    if (status == LUA_YIELD && awaiting_) return;
    if (status == LUA_OK) {
      lua_pop(thread_, results);
      finish(true);
      return;
    }
    if (status == LUA_YIELD) {
      lua_pop(thread_, results);
      report("coroutine.yield in a script callback; use await");
    } else {
      report_failure();
    }
    finish(false);
  }

 private:
  void report(const std::string& message, const std::string& stack_trace = {}) {
    runtime_.player.log().write(LogLevel::Exception, label_ + ": " + message, stack_trace);
  }

  void report_failure() {
    const std::string message = error_text(thread_);
    luaL_traceback(runtime_.L, thread_, nullptr, 0);
    const std::string stack_trace = lua_tostring(runtime_.L, -1);
    lua_pop(runtime_.L, 1);
    report(message, stack_trace);
  }

  void finish(bool reusable) {
    lua_settop(thread_, 0);
    if (reusable && lua_status(thread_) == LUA_OK && runtime_.spare_threads.size() < kSpareThreads) {
      runtime_.spare_threads.push_back(thread_ref_);
    } else {
      luaL_unref(runtime_.L, LUA_REGISTRYINDEX, thread_ref_);
    }
    runtime_.coroutines.erase(thread_);
  }

  static constexpr std::size_t kSpareThreads = 32;

  ScriptRuntime::Impl& runtime_;
  lua_State* thread_;
  int thread_ref_;
  std::string label_;
  bool awaiting_ = false;
};

}  // namespace internal

namespace {

using internal::Coroutine;

constexpr const char* kAwaitableType = "engine.Awaitable";

using StateHolder = std::shared_ptr<detail::AwaitState>;

detail::AwaitState& check_awaitable(lua_State* L, int index) {
  auto* holder = static_cast<StateHolder*>(luaL_testudata(L, index, kAwaitableType));
  if (!holder) luaL_error(L, "await: expected a task, got a %s value", luaL_typename(L, index));
  return **holder;
}

int collect_awaitable(lua_State* L) {
  static_cast<StateHolder*>(lua_touserdata(L, 1))->~StateHolder();
  return 0;
}

int awaitable_text(lua_State* L) {
  lua_pushstring(L, check_awaitable(L, 1).done() ? "task (ended)" : "task (pending)");
  return 1;
}

int await_resumed(lua_State* L, int, lua_KContext) { return check_awaitable(L, 1).push_outcome(L); }

int await(lua_State* L) {
  detail::AwaitState& state = check_awaitable(L, 1);
  if (state.done()) return state.push_outcome(L);
  ScriptRuntime::Impl& runtime = runtime_of(L).impl();
  auto found = runtime.coroutines.find(L);
  if (found == runtime.coroutines.end()) {
    return luaL_error(L, "await: a pending task can be awaited only in a script callback or a coroutine "
                         "started by the runtime");
  }
  std::weak_ptr<Coroutine> coroutine = found->second;
  if (!state.set_waiter([coroutine] {
        if (auto waiting = coroutine.lock()) waiting->resume(0);
      })) {
    return luaL_error(L, "await: this task is already awaited by another coroutine");
  }
  found->second->mark_awaiting();
  lua_settop(L, 1);
  return lua_yieldk(L, 0, 0, await_resumed);
}

lua_State* take_thread(ScriptRuntime::Impl& runtime, int& thread_ref) {
  lua_State* L = runtime.L;
  if (!runtime.spare_threads.empty()) {
    thread_ref = runtime.spare_threads.back();
    runtime.spare_threads.pop_back();
    lua_rawgeti(L, LUA_REGISTRYINDEX, thread_ref);
    lua_State* thread = lua_tothread(L, -1);
    lua_pop(L, 1);
    return thread;
  }
  lua_State* thread = lua_newthread(L);
  thread_ref = luaL_ref(L, LUA_REGISTRYINDEX);
  return thread;
}

}  // namespace

void start_coroutine(lua_State* L, int nargs, std::string label) {
  ScriptRuntime::Impl& runtime = runtime_of(L).impl();
  int thread_ref = LUA_NOREF;
  lua_State* thread = take_thread(runtime, thread_ref);
  lua_xmove(L, thread, nargs + 1);
  auto coroutine = std::make_shared<Coroutine>(runtime, thread, thread_ref, std::move(label));
  runtime.coroutines.emplace(thread, coroutine);
  coroutine->resume(nargs);
}

namespace detail {

AwaitState::AwaitState(ScriptRuntime& runtime)
    : runtime_alive_(runtime.impl().alive), runtime_(&runtime) {}

void AwaitState::succeed(Pusher push) {
  push_ = std::move(push);
  finish();
}

void AwaitState::fail(std::exception_ptr failure) {
  failure_ = std::move(failure);
  finish();
}

void AwaitState::finish() {
  if (runtime_alive_.expired()) return;
  FrameLoop& loop = runtime_->player().loop();
  if (!loop.on_main_thread()) {
    // Lua is touched on the main thread only.
    loop.post([self = shared_from_this()] { self->finish(); });
    return;
  }
  done_ = true;
  if (waiter_) std::exchange(waiter_, {})();
}

int AwaitState::push_outcome(lua_State* L) {
  if (failure_) {
    std::string message;
    try {
      std::rethrow_exception(failure_);
    } catch (const std::exception& exception) {
      message = exception.what();
    } catch (...) {
      message = "a failure that is no std::exception";
    }
    lua_pushstring(L, message.c_str());
    return lua_error(L);
  }
  std::string message;
  try {
    if (push_) push_(L);
    return push_ ? 1 : 0;
  } catch (const std::exception& exception) {
    message = exception.what();
  }
  return luaL_error(L, "%s", message.c_str());
}

bool AwaitState::set_waiter(std::function<void()> waiter) {
  if (waiter_) return false;
  waiter_ = std::move(waiter);
  return true;
}

std::shared_ptr<AwaitState> push_awaitable(lua_State* L) {
  auto state = std::make_shared<AwaitState>(runtime_of(L));
  new (lua_newuserdatauv(L, sizeof(StateHolder), 0)) StateHolder(state);
  luaL_setmetatable(L, kAwaitableType);
  return state;
}

Task<void> forward_outcome(Task<void> task, std::shared_ptr<AwaitState> state) {
  std::exception_ptr failure;
  try {
    co_await task;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    state->fail(failure);
  } else {
    state->succeed({});
  }
}

}  // namespace detail

void push_task(lua_State* L, Task<void> task) {
  auto state = detail::push_awaitable(L);
  start(detail::forward_outcome(std::move(task), std::move(state)));
}

namespace internal {

void open_coroutines(lua_State* L) {
  luaL_newmetatable(L, kAwaitableType);
  lua_pushcfunction(L, collect_awaitable);
  lua_setfield(L, -2, "__gc");
  lua_pushcfunction(L, awaitable_text);
  lua_setfield(L, -2, "__tostring");
  lua_pushliteral(L, "task");
  lua_setfield(L, -2, "__name");
  lua_pop(L, 1);
  lua_pushcfunction(L, await);
  lua_setfield(L, -2, "await");
}

}  // namespace internal
}  // namespace engine::script
