/*
 * Checks the Lua runtime that hosts script modules: loading and rejecting module images, the
 * sandbox, the engine bindings and awaiting C++ tasks from Lua. Most tests load a module whose Lua
 * body holds the asserts; a failing one surfaces as a ScriptError that the fixture turns into a
 * test failure. Other tests start a module's function as a coroutine and step frames, reading
 * progress from the log. A module that needs an assembly loads only after that assembly's metadata
 * has been handed over. The task tests add a small probe library whose functions return tasks that
 * succeed, fail, or end on a worker thread.
 */
#include <gtest/gtest.h>

#include <coroutine>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/errors.h"
#include "engine/frame_loop.h"
#include "engine/log.h"
#include "engine/metadata.h"
#include "engine/prefs.h"
#include "engine/script.h"
#include "engine/script_bindings.h"
#include "engine/script_image.h"
#include "engine/workers.h"
#include "module_builder.h"
#include "player_fixture.h"

namespace {

using halvo::testing::module_source;
using halvo::testing::to_bytes;
using engine::LogLevel;

class ScriptTest : public halvo::testing::PlayerTest {
 protected:
  engine::ScriptRuntime& runtime() { return player().script(); }
  lua_State* L() { return runtime().state(); }

  // Goes through the same image format as a real load: the name and the needed assemblies travel
  // in the module header. Returns the name that the runtime registered.
  std::string load(std::string_view name, std::string_view body, const std::vector<std::string>& needs = {}) {
    return runtime().load_assembly(to_bytes(module_source(name, body, needs)));
  }

  void hand_over(std::string_view assembly) {
    const std::string image = engine::metadata_image_text(*engine::find_aot_assembly(assembly));
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on and fails
    // at the load that needed the metadata.
    ASSERT_EQ(runtime().load_metadata(to_bytes(image), engine::ImageMode::SuperSet), engine::MetadataResult::OK);
  }

  // Starts module.function() as a runtime-driven coroutine.
  void start(std::string_view module, const char* function) {
    engine::script::push_module(L(), module);
    ASSERT_TRUE(lua_istable(L(), -1)) << module << " is not loaded";
    lua_getfield(L(), -1, function);
    // Takes the module table out from under the function, so that the function with its 0
    // arguments is what start_coroutine finds on top of the stack. The last argument names the
    // coroutine in log lines, for example "T.uncaught".
    lua_remove(L(), -2);
    engine::script::start_coroutine(L(), 0, std::string(module) + "." + function);
  }

  // A module whose body is run at load; the test fails with the message
  // of the first assert that does not hold.
  void expect_module_runs(std::string_view body) {
    try {
      // The appended return is needed because a module that returns no table is rejected. Bodies
      // passed here must therefore not end in a return of their own.
      load("Check", std::string(body) + "\nreturn {}");
    } catch (const engine::ScriptError& error) {
      ADD_FAILURE() << error.what();
    }
  }

  std::vector<std::string> lines_at(LogLevel level) const {
    std::vector<std::string> texts;
    for (const auto& line : log_lines()) {
      if (line.level == level) texts.push_back(line.text);
    }
    return texts;
  }
};

TEST_F(ScriptTest, LoadRegistersTheModuleTableUnderItsName) {
  // "Updating" lists this assembly in its needs, so its load would be refused without this step.
  // "Patch" needs nothing.
  hand_over("Base.Core.dll");
  EXPECT_EQ(load("Updating", "return { answer = 41 + 1 }", {"Base.Core.dll"}), "Updating");
  EXPECT_EQ(load("Patch", "return {}"), "Patch");
  EXPECT_TRUE(runtime().module_loaded("Updating"));
  EXPECT_FALSE(runtime().module_loaded("Other"));

  engine::script::push_module(L(), "Updating");
  lua_getfield(L(), -1, "answer");
  EXPECT_EQ(lua_tointeger(L(), -1), 42);
  // Removes both the field value and the module table; the final check for an empty stack depends
  // on it.
  lua_pop(L(), 2);

  // A second load replaces the table; the first-load order stays.
  load("Updating", "return { answer = 7 }");
  engine::script::push_module(L(), "Updating");
  lua_getfield(L(), -1, "answer");
  EXPECT_EQ(lua_tointeger(L(), -1), 7);
  lua_pop(L(), 2);
  EXPECT_EQ(runtime().loaded_modules(), (std::vector<std::string>{"Updating", "Patch"}));
  // Neither the loads nor the lookups may leave values behind on the shared Lua stack.
  EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(ScriptTest, EveryRejectionSaysWhyAndRegistersNothing) {
  // The message is only a part of the expected error text, so a case need not repeat the whole of
  // it.
  struct Case {
    const char* what;
    std::string image;
    std::string message;
  };
  const std::string binary_chunk = std::string(LUA_SIGNATURE) + "T\x00\x19\x93\r\n\x1a\n";
  const Case cases[] = {
      {"no header", "return {}", "bad header: no module header"},
      {"header not first", "\n--! module M\nreturn {}", "bad header: no module header"},
      {"name no identifier", "--! module 9lives\nreturn {}", "bad header: the module name '9lives' is no identifier"},
      {"needs nothing", "--! module M needs\nreturn {}", "bad header: after the module name only"},
      {"unknown assembly", "--! module M needs Other.dll\nreturn {}", "bad header: unknown assembly 'Other.dll'"},
      {"binary chunk", binary_chunk, "binary chunk refused"},
      {"metadata missing", "--! module M needs Frame.Tasks.dll\nreturn {}",
       "metadata not handed over: module 'M' needs Frame.Tasks.dll"},
      {"compile error", "--! module M\nlocal x = 1\nreturn {x = }",
       "compile error in module 'M': M:3: unexpected symbol near '}'"},
      {"error while running", "--! module M\n\nerror('no server')\nreturn {}",
       "error while running module 'M': M:3: no server"},
      {"no table", "--! module M\nreturn 42", "module 'M' returned no table (it returned a number value)"},
      {"nothing returned", "--! module M\nlocal t = {}", "module 'M' returned no table (it returned a nil value)"},
  };
  for (const Case& c : cases) {
    try {
      runtime().load_assembly(to_bytes(c.image));
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const engine::ScriptError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.what << ": " << error.what();
    }
    // All cases share one runtime, so whatever a rejected image left behind, a registered module
    // or a stack value, would show here, even when the code had already run as in the last cases.
    EXPECT_TRUE(runtime().loaded_modules().empty()) << c.what;
    EXPECT_EQ(lua_gettop(L()), 0) << c.what;
  }
  // Looking up a name that is not loaded pushes nil and raises nothing. The value still has to be
  // popped.
  engine::script::push_module(L(), "M");
  EXPECT_TRUE(lua_isnil(L(), -1));
  lua_pop(L(), 1);
}

TEST_F(ScriptTest, CheckModuleImageCompilesWithoutRunning) {
  // The body would raise if it ran, so getting the name back proves that it was only compiled.
  EXPECT_EQ(engine::check_module_image(module_source("Boot", "error('never run')")).name, "Boot");
  // No metadata has been handed over in this test, yet the image passes: the check reports the
  // needs in header order and leaves it to the load to enforce them.
  EXPECT_EQ(engine::check_module_image(module_source("Boot", "return {}", {"Base.Core.dll", "Frame.Tasks.dll"})).needs,
            (std::vector<std::string>{"Base.Core.dll", "Frame.Tasks.dll"}));
  EXPECT_THROW(engine::check_module_image(module_source("Boot", "return {")), engine::ScriptError);
  EXPECT_THROW(engine::pack_module_image("return {}"), engine::ScriptError);
  EXPECT_THROW(engine::pack_metadata_image("Other.dll"), engine::ScriptError);
}

TEST_F(ScriptTest, TheSandboxOffersNoWayOutOfTheProcess) {
  // Bytecode can still be produced with string.dump, so load has to refuse it. Asking for mode "b"
  // raises, hence the pcall, while a binary chunk given without a mode returns nil and a message,
  // as load does for other chunks that it cannot compile.
  expect_module_runs(R"lua(
    for _, name in ipairs({"io", "debug", "package", "require", "dofile", "loadfile", "collectgarbage"}) do
      assert(_G[name] == nil, name .. " is reachable")
    end
    assert(os.execute == nil and os.exit == nil and os.remove == nil and os.getenv == nil, "os reaches out")
    assert(type(os.time()) == "number" and type(os.clock()) == "number", "os.time and os.clock")
    local f = load("return 1 + 1")
    assert(f() == 2, "text chunks load")
    local dumped = string.dump(function() return 1 end)
    assert(select(2, pcall(load, dumped, "x", "b")):find("only text chunks"), "mode b refused")
    local chunk, message = load(dumped)
    assert(chunk == nil and message:find("attempt to load a binary chunk"), "binary refused in text mode")
    assert(load("return X", "x")() == nil, "load reads the sandbox, not the real globals")
  )lua");
}

TEST_F(ScriptTest, ModuleGlobalsStayInTheirModule) {
  // Shared and shout are assigned as globals but land in A's own environment. Another module
  // cannot see them by name and reaches shout only through the table that A returned, under
  // modules.A.
  load("A", "Shared = 'a'\nfunction shout() return Shared end\nreturn { shout = shout }");
  expect_module_runs(R"lua(
    assert(Shared == nil and shout == nil, "a global of A leaked")
    assert(modules.A.shout() == "a", "A's functions keep A's globals")
  )lua");
}

TEST_F(ScriptTest, LogBindingsAndPrintWriteLines) {
  expect_module_runs(R"lua(
    engine.log.info("信息")
    engine.log.error("错误")
    print("a", 1, true, nil)
  )lua");
  // print writes at Log level, with its arguments turned to text and joined by tabs; a trailing
  // nil is kept.
  EXPECT_EQ(lines_at(LogLevel::Log), (std::vector<std::string>{"信息", "a\t1\ttrue\tnil"}));
  EXPECT_EQ(lines_at(LogLevel::Error), (std::vector<std::string>{"错误"}));
}

TEST_F(ScriptTest, PreferenceBindingsReachTheStore) {
  // Written from C++ and read in Lua, while the checks after the module read in C++ what Lua
  // wrote. Both sides must therefore share one store, including keys with dots or non-ASCII text.
  player().prefs().set_string("5_2_1Updating.dll.bytes", "Code/Next/");
  expect_module_runs(R"lua(
    local p = engine.prefs
    assert(p.get_string("5_2_1Updating.dll.bytes") == "Code/Next/", "get_string")
    assert(p.get_string("absent") == "" and p.get_string("absent", "d") == "d", "get_string default")
    p.set_int("n", 5); assert(p.get_int("n") == 5 and p.get_int("absent", 3) == 3, "ints")
    p.set_bool("快速进入", true); assert(p.get_int("快速进入") == 1, "bool as 1")
    assert(p.has_key("n")); p.delete_key("n"); assert(not p.has_key("n"), "delete_key")
    p.set_string("s", "x")
    assert(not pcall(p.set_int, "n", "not a number"), "argument checks")
  )lua");
  EXPECT_EQ(player().prefs().get_string("s"), "x");
  // A bool is stored as the integer 1, so it reads back through get_int.
  EXPECT_EQ(player().prefs().get_int("快速进入"), 1);
}

TEST_F(ScriptTest, TimeBindingsReadTheFrameLoop) {
  // Three frames of 0.25 and a fourth at double scale make realtime 4 * 0.25 = 1.0, which ignores
  // the scale, and a last delta of 0.25 * 2 = 0.5. These steps are exact in binary, so the script
  // can compare with ==.
  run_frames(3, 0.25);
  player().loop().set_time_scale(2.0f);
  run_frames(1, 0.25);
  expect_module_runs(R"lua(
    local t = engine.time
    assert(t.frame_count() == 4, "frame_count " .. t.frame_count())
    assert(t.realtime() == 1.0, "realtime " .. t.realtime())
    assert(t.delta() == 0.5, "delta " .. t.delta())
    assert(t.scale() == 2.0, "scale")
    t.set_scale(0.5)
    assert(not pcall(t.set_scale, -1), "a negative scale is refused")
  )lua");
  // The script set 0.5 and then tried -1; the refused value must not have replaced the good one.
  EXPECT_EQ(player().loop().time_scale(), 0.5f);
}

TEST_F(ScriptTest, FileBindingsStayInsideTheWritableDataFolder) {
  // A link inside the folder that points out of it. The path "outside/x" has no ".." and is
  // relative, so it is caught only if links are resolved before the check.
  std::filesystem::create_directory_symlink("/tmp", data_folder() + "/outside");
  // The escapes in this raw string are read by Lua, not C++. The content starts with a zero byte
  // to show that files are written and read at full length, and a path with a zero byte inside
  // must be refused rather than cut short there. Writing also creates the missing folders.
  expect_module_runs(R"lua(
    local f = engine.files
    assert(not f.exists("Code/Linux/m.dll.bytes"), "nothing there yet")
    f.write("Code/Linux/m.dll.bytes", "\0\1bytes")
    assert(f.exists("Code/Linux/m.dll.bytes") and f.read("Code/Linux/m.dll.bytes") == "\0\1bytes", "round trip")
    assert(not f.exists("Code"), "a folder is no file")
    for _, path in ipairs({"../x", "/etc/passwd", "a/../../x", "outside/x", "", "a\0b"}) do
      local ok, message = pcall(f.write, path, "x")
      assert(not ok and message:find("files: "), "wrote " .. path)
      assert(not pcall(f.exists, path) and not pcall(f.read, path), "reached " .. path)
    end
    local ok, message = pcall(f.read, "missing.txt")
    assert(not ok and message:find("missing.txt"), "a missing file raises naming it")
  )lua");
  EXPECT_TRUE(std::filesystem::exists(data_folder() + "/Code/Linux/m.dll.bytes"));
}

// Bindings of a test library, for the task bridge.
engine::Task<int> answer_after(int milliseconds, bool fail) {
  // The task suspends here even for 0 milliseconds, so a failure is raised later, from inside the
  // task, and has to travel through it to whoever awaits.
  co_await engine::player().loop().delay(milliseconds);
  if (fail) throw engine::IoError("the answer went missing");
  co_return 42;
}

int probe_answer(lua_State* L) {
  // No converter is given, so the int result reaches Lua as a plain number.
  engine::script::push_task(L, answer_after(static_cast<int>(luaL_checkinteger(L, 1)), lua_toboolean(L, 2)));
  return 1;
}

int probe_labelled(lua_State* L) {
  // The converter turns the task's result into what await returns, by pushing it on the state that
  // it is given.
  engine::script::push_task(L, answer_after(0, false), [](lua_State* state, const int& value) {
    lua_pushfstring(state, "answer %d", value);
  });
  return 1;
}

int probe_bad_convert(lua_State* L) {
  // The task itself succeeds and only the conversion throws. That error must reach the awaiting
  // coroutine in the same way as a failed task.
  engine::script::push_task(L, answer_after(0, false),
                            [](lua_State*, const int&) { throw engine::FormatError("cannot convert"); });
  return 1;
}

// Throws directly from the binding, with no task involved; the script sees it as an ordinary Lua
// error that pcall can catch.
int probe_throw(lua_State*) { throw engine::IoError("a binding failed"); }

// Resumes the awaiting body on one of the player's worker threads.
struct OnWorker {
  bool await_ready() const noexcept { return false; }
  // The body resumes inside the worker's job, so what follows the co_await, including the
  // co_return that ends the task, runs on that worker thread.
  void await_suspend(std::coroutine_handle<> body) const { engine::player().workers().run([body] { body.resume(); }); }
  void await_resume() const noexcept {}
};

engine::Task<int> answer_on_worker() {
  co_await OnWorker{};
  co_return 7;
}

// Set by the converter of probe_worker, so that the test can compare the thread that ran it with
// its own.
std::thread::id g_converted_on;

int probe_worker(lua_State* L) {
  engine::script::push_task(L, answer_on_worker(), [](lua_State* state, const int& value) {
    g_converted_on = std::this_thread::get_id();
    lua_pushinteger(state, value);
  });
  return 1;
}

// The null pair marks the end of the list, as Lua requires of luaL_Reg arrays.
constexpr luaL_Reg kProbe[] = {{"answer", probe_answer},
                               {"labelled", probe_labelled},
                               {"bad_convert", probe_bad_convert},
                               {"throw", probe_throw},
                               {"worker", probe_worker},
                               {nullptr, nullptr}};

class TaskBridgeTest : public ScriptTest {
 protected:
  void SetUp() override {
    // Comes first because L() goes through the player. The library is then in place before a test
    // loads a module that uses probe.
    ScriptTest::SetUp();
    engine::script::register_library(L(), "probe", kProbe);
  }
};

TEST_F(TaskBridgeTest, AwaitSuspendsUntilTheTaskEndsAndReturnsItsValue) {
  load("T", R"lua(
    return { run = function()
      engine.log.info("before " .. engine.time.frame_count())
      local value = await(probe.answer(100))
      engine.log.info("after " .. engine.time.frame_count() .. " " .. value)
      engine.log.info(await(probe.labelled()))
      await(engine.time.delay(0))
      engine.log.info("delay 0 ended in " .. engine.time.frame_count())
      await(engine.time.next_frame())
      engine.log.info("next frame " .. engine.time.frame_count())
    end }
  )lua");
  // The coroutine runs at once up to its first pending await, so "before 0" is logged before a
  // frame has run.
  start("T", "run");
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"before 0"}));
  EXPECT_EQ(runtime().pending_coroutines(), 1u);
  // The task waits 100 ms and a frame lasts 50 ms: nothing changes after the first frame, and the
  // second one resumes the coroutine with 42.
  run_frames(1, 0.05);
  EXPECT_EQ(log_texts().size(), 1u);
  run_frames(1, 0.05);
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"before 0", "after 2 42"}));
  // Each remaining wait costs one frame: the labelled answer arrives in frame 3, delay(0) ends in
  // frame 4 and next_frame in frame 5. A delay of 0 thus waits for the next frame instead of
  // returning at once.
  run_frames(3, 0.05);
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"before 0", "after 2 42", "answer 42", "delay 0 ended in 4",
                                                   "next frame 5"}));
  EXPECT_EQ(runtime().pending_coroutines(), 0u);
}

TEST_F(TaskBridgeTest, AFailedTaskRaisesInTheCoroutine) {
  load("T", R"lua(
    return {
      caught = function()
        local ok, message = pcall(await, probe.answer(0, true))
        engine.log.info(tostring(ok) .. " " .. message)
        local ok2, message2 = pcall(await, probe.bad_convert())
        engine.log.info(tostring(ok2) .. " " .. message2)
        local ok3, message3 = pcall(probe.throw)
        engine.log.info(tostring(ok3) .. " " .. message3)
      end,
      uncaught = function()
        await(probe.answer(0, true))
        engine.log.info("not reached")
      end,
    }
  )lua");
  // A failed task raises at the await, so pcall around await catches it across the suspension. The
  // messages are the plain exception texts, without a Lua position in front.
  start("T", "caught");
  start("T", "uncaught");
  run_frames(3);
  EXPECT_EQ(lines_at(LogLevel::Log),
            (std::vector<std::string>{"false the answer went missing", "false cannot convert",
                                      "false a binding failed"}));
  // An error that no pcall catches ends the coroutine and is logged under the name given at its
  // start. The line after the await is not reached, and the coroutine no longer counts as pending.
  EXPECT_EQ(lines_at(LogLevel::Exception), (std::vector<std::string>{"T.uncaught: the answer went missing"}));
  EXPECT_EQ(runtime().pending_coroutines(), 0u);
}

TEST_F(TaskBridgeTest, AwaitRules) {
  // The at_load function is called while the module loads, outside a coroutine of the runtime, so
  // its await of a pending task must fail; the message is kept as a field for the check below. In
  // second, the function under coroutine.wrap meets the same rule, because the runtime did not
  // start that inner coroutine.
  load("T", R"lua(
    local shared
    return {
      at_load = (function()
        local ok, message = pcall(await, probe.answer(10))
        return message
      end)(),
      first = function() shared = probe.answer(10); await(shared); engine.log.info("first resumed") end,
      second = function()
        local ok, message = pcall(await, shared)
        engine.log.info(message)
        local ended = engine.time.delay(0)
        await(ended)
        await(ended)
        engine.log.info("an ended task awaits again at once")
        local ok2, message2 = pcall(await, 5)
        engine.log.info(message2)
        local inner = coroutine.wrap(function() return pcall(await, probe.answer(10)) end)
        engine.log.info(select(2, inner()))
        coroutine.yield()
      end,
    }
  )lua");
  engine::script::push_module(L(), "T");
  lua_getfield(L(), -1, "at_load");
  EXPECT_STREQ(lua_tostring(L(), -1), "await: a pending task can be awaited only in a script callback or a coroutine "
                                      "started by the runtime");
  lua_pop(L(), 2);
  // The order matters: first creates the shared task and waits on it, so that second finds it
  // already awaited and is refused at once, before a frame runs.
  start("T", "first");
  start("T", "second");
  run_frames(2);
  EXPECT_EQ(lines_at(LogLevel::Log),
            (std::vector<std::string>{
                "await: this task is already awaited by another coroutine", "first resumed",
                "an ended task awaits again at once", "await: expected a task, got a number value",
                "await: a pending task can be awaited only in a script callback or a coroutine started by the runtime"}));
  // The yield on the last line of second is no await that the runtime could resume, so it is
  // reported as an error of that coroutine.
  EXPECT_EQ(lines_at(LogLevel::Exception),
            (std::vector<std::string>{"T.second: coroutine.yield in a script callback; use await"}));
}

TEST_F(TaskBridgeTest, ATaskThatEndsOnAWorkerResumesTheCoroutineOnTheMainThread) {
  load("T", "return { run = function() engine.log.info('got ' .. await(probe.worker())) end }");
  start("T", "run");
  // The worker finishes in its own time, so the test runs until a line appears instead of counting
  // frames.
  ASSERT_TRUE(run_until([&] { return !log_texts().empty(); }, 1000));
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"got 7"}));
  // The converter pushes onto the Lua state, which must not be used from two threads at once. It
  // therefore has to run on the main thread, although the task ended on a worker.
  EXPECT_EQ(g_converted_on, std::this_thread::get_id());
}

TEST_F(TaskBridgeTest, APlayerShutDownWhileACoroutineWaitsUnwindsIt) {
  load("T", "return { run = function() await(probe.answer(100000)) end }");
  start("T", "run");
  EXPECT_EQ(runtime().pending_coroutines(), 1u);
  // The awaited delay is 100 seconds, so the coroutine is surely still suspended when the player
  // goes down. runtime() is fetched again afterwards, through player(), rather than held in a
  // reference across the restart.
  restart_player();
  EXPECT_EQ(runtime().pending_coroutines(), 0u);
}

}  // namespace
