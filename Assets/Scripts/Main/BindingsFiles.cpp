// AsyncFileInfoMain and FileOperateMain for the loaded code: packaged-file
// reads and probes as tasks, the per-frame probe as a routine object, the
// frame-loop waits, the blocking wrappers and the file copy.

#include <any>
#include <climits>
#include <memory>
#include <string>

#include "AsyncFileInfoMain.h"
#include "Bindings.h"
#include "FileOperateMain.h"
#include "engine/errors.h"
#include "engine/frame_loop.h"
#include "engine/player.h"
#include "engine/routine.h"
#include "engine/script.h"
#include "engine/script_bindings.h"

namespace bindings {

namespace {

struct RoutineHandle {
  std::unique_ptr<engine::Routine> routine;
  bool started = false;  // handed to the frame loop, which steps it from then on
};

}  // namespace

template <>
inline constexpr const char* kType<RoutineHandle> = "Routine";
template <>
inline constexpr const char* kType<std::shared_ptr<FileOperateMain>> = "FileOperateMain";

namespace {

RoutineHandle& CheckRoutine(lua_State* L) { return Check<RoutineHandle>(L, 1); }

RoutineHandle& CheckNotStarted(lua_State* L) {
  RoutineHandle& handle = CheckRoutine(L);
  if (handle.started) throw engine::Error("the routine runs on the frame loop; it cannot be stepped or started again");
  return handle;
}

int RoutineStart(lua_State* L) {
  RoutineHandle& handle = CheckNotStarted(L);
  engine::script::runtime_of(L).player().loop().start_routine(std::move(*handle.routine));
  handle.started = true;
  return 0;
}

int RoutineMoveNext(lua_State* L) {
  lua_pushboolean(L, CheckNotStarted(L).routine->move_next());
  return 1;
}

int RoutineReset(lua_State* L) { CheckRoutine(L).routine->reset(); }

int RoutineDispose(lua_State* L) {
  CheckRoutine(L).routine->dispose();
  return 0;
}

int RoutineCurrent(lua_State* L) {
  const engine::Yielded& current = CheckNotStarted(L).routine->current();
  if (auto* seconds = dynamic_cast<const engine::WaitForSeconds*>(current.get())) {
    lua_pushnumber(L, seconds->seconds());
  } else if (dynamic_cast<const engine::WaitForEndOfFrame*>(current.get())) {
    lua_pushliteral(L, "EndOfFrame");
  } else {
    lua_pushnil(L);
  }
  return 1;
}

constexpr luaL_Reg kRoutineMethods[] = {{"Start", RoutineStart},
                                        {"MoveNext", RoutineMoveNext},
                                        {"Reset", RoutineReset},
                                        {"Dispose", RoutineDispose},
                                        {nullptr, nullptr}};
constexpr Member kRoutineFields[] = {{"Current", RoutineCurrent}, {nullptr, nullptr}};

int GetReturnValue(lua_State* L) {
  const std::any& value = CheckShared<FileOperateMain>(L, 1).returnValue;
  if (!value.has_value()) {
    lua_pushnil(L);
  } else if (const bool* flag = std::any_cast<bool>(&value)) {
    lua_pushboolean(L, *flag);
  } else {
    throw engine::NotSupportedError("FileOperateMain.returnValue holds a value that is no boolean");
  }
  return 1;
}

int SetReturnValue(lua_State* L) {
  FileOperateMain& record = CheckShared<FileOperateMain>(L, 1);
  if (lua_isnil(L, 3)) {
    record.returnValue.reset();
  } else {
    bool flag = false;
    ReadField(L, 3, flag);
    record.returnValue = flag;
  }
  return 0;
}

constexpr Member kFileOperateFields[] = {
    {"path", GetField<FileOperateMain, &FileOperateMain::path>, SetField<FileOperateMain, &FileOperateMain::path>},
    {"isFileExit", GetField<FileOperateMain, &FileOperateMain::isFileExit>,
     SetField<FileOperateMain, &FileOperateMain::isFileExit>},
    {"isOver", GetField<FileOperateMain, &FileOperateMain::isOver>,
     SetField<FileOperateMain, &FileOperateMain::isOver>},
    {"returnValue", GetReturnValue, SetReturnValue},
    {nullptr, nullptr},
};

int NewFileOperate(lua_State* L) {
  PushShared(L, std::make_shared<FileOperateMain>());
  return 1;
}

constexpr luaL_Reg kFileOperateFunctions[] = {{"new", NewFileOperate}, {nullptr, nullptr}};

// A Lua function held in the registry of the main state and called there,
// in the frame loop's update phase.
class LuaPredicate {
 public:
  LuaPredicate(lua_State* L, int index) : main_(engine::script::runtime_of(L).state()) {
    lua_pushvalue(L, index);
    lua_xmove(L, main_, 1);
    ref_ = luaL_ref(main_, LUA_REGISTRYINDEX);
  }
  // The loop ends every wait before the runtime closes the state.
  ~LuaPredicate() { luaL_unref(main_, LUA_REGISTRYINDEX, ref_); }
  LuaPredicate(const LuaPredicate&) = delete;
  LuaPredicate& operator=(const LuaPredicate&) = delete;

  bool operator()() const {
    lua_rawgeti(main_, LUA_REGISTRYINDEX, ref_);
    if (lua_pcall(main_, 0, 1, 0) != LUA_OK) {
      std::string message = luaL_tolstring(main_, -1, nullptr);
      lua_pop(main_, 2);
      throw engine::ScriptError(message);
    }
    const bool result = lua_toboolean(main_, -1);
    lua_pop(main_, 1);
    return result;
  }

 private:
  lua_State* main_;
  int ref_ = LUA_NOREF;
};

// A member taking one packaged path: its task to await, or its value.
template <auto Member>
int PathTask(lua_State* L) {
  engine::script::push_task(L, Member(CheckText(L, 1)));
  return 1;
}

template <auto Member>
int PathValue(lua_State* L) {
  engine::script::push_value(L, Member(CheckText(L, 1)));
  return 1;
}

int FileExistsIE(lua_State* L) {
  std::shared_ptr<FileOperateMain> record;
  if (!lua_isnoneornil(L, 1)) record = Check<std::shared_ptr<FileOperateMain>>(L, 1);
  auto routine = std::make_unique<engine::Routine>(AsyncFileInfoMain::FileExistsIE(std::move(record)));
  const void* identity = routine.get();
  Push(L, RoutineHandle{std::move(routine)}, identity);
  return 1;
}

int WaitUntil(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  auto predicate = std::make_shared<LuaPredicate>(L, 1);
  engine::script::push_task(L, AsyncFileInfoMain::WaitUntil([predicate] { return (*predicate)(); }));
  return 1;
}

int Delay(lua_State* L) {
  const lua_Integer milliseconds = luaL_checkinteger(L, 1);
  if (milliseconds < INT_MIN || milliseconds > INT_MAX) {
    throw engine::ArgumentOutOfRangeError("Delay: " + std::to_string(milliseconds) + " ms is no 32-bit count");
  }
  engine::script::push_task(L, AsyncFileInfoMain::Delay(static_cast<int>(milliseconds)));
  return 1;
}

int CopyFile(lua_State* L) {
  const engine::fs::FilePath source = CheckStoragePath(L, 1, FileAccess::Read, "CopyFile");
  const engine::fs::FilePath destination = CheckStoragePath(L, 2, FileAccess::Write, "CopyFile");
  AsyncFileInfoMain::CopyFile(source, destination, OptBool(L, 3, false));
  return 0;
}

constexpr luaL_Reg kFunctions[] = {
    {"ReadAllBytesAsync", PathTask<AsyncFileInfoMain::ReadAllBytesAsync>},
    {"ReadAllTextAsync", PathTask<AsyncFileInfoMain::ReadAllTextAsync>},
    {"FileExistsAsync", PathTask<AsyncFileInfoMain::FileExistsAsync>},
    {"FileExistsIE", FileExistsIE},
    {"WaitUntil", WaitUntil},
    {"Delay", Delay},
    {"ReadAllBytes", PathValue<AsyncFileInfoMain::ReadAllBytes>},
    {"ReadAllText", PathValue<AsyncFileInfoMain::ReadAllText>},
    {"FileExists", PathValue<AsyncFileInfoMain::FileExists>},
    {"CopyFile", CopyFile},
    {nullptr, nullptr},
};

}  // namespace

void RegisterFiles(lua_State* L) {
  RegisterType<RoutineHandle>(L, {.methods = kRoutineMethods, .fields = kRoutineFields});
  RegisterType<std::shared_ptr<FileOperateMain>>(L, {.fields = kFileOperateFields});
  RegisterClass(L, "AsyncFileInfoMain", kFunctions, nullptr);
  RegisterClass(L, "FileOperateMain", kFileOperateFunctions, nullptr);
}

}  // namespace bindings
