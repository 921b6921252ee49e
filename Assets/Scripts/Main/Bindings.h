#pragma once
// The shell's members for the loaded code, as Lua bindings (docs/scripting.md).
// RegisterShellBindings adds the class tables to a runtime; the rest of this
// header is what the Bindings*.cpp files share: class tables whose statics
// are read and written through metatables, userdata that hold C++ values,
// live views of lists and dictionaries, and object handles holding a Ref.

#include <cstdint>
#include <functional>
#include <lua.hpp>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/app.h"
#include "engine/path_guard.h"
#include "engine/scene.h"
#include "engine/script_bindings.h"

namespace engine {
class AssetArchive;
class ScriptRuntime;
}  // namespace engine
class FileMd5Path;
class FileMd5PathList;
struct SharedValue;

void RegisterShellBindings(engine::ScriptRuntime& runtime);

namespace bindings {

// A static of a class table or a field of a userdata. get pushes the value;
// set takes it at index 3. Both find the qualified member name
// ("NativeExtern.updateFinish") at index 2 and run behind the engine's
// guard, so they may throw. A null set makes it read-only.
struct Member {
  const char* name;
  lua_CFunction get;
  lua_CFunction set = nullptr;
};

// The member of that name, or null.
const Member* FindMember(const Member* members, std::string_view name);

// Registers the class table name with its functions and its statics (each
// array ends with a null name; either may be null).
void RegisterClass(lua_State* L, const char* name, const luaL_Reg* functions, const Member* members);

// Arguments.
std::string CheckText(lua_State* L, int index);
std::optional<std::string> OptText(lua_State* L, int index);  // nil or none is none
bool OptBool(lua_State* L, int index, bool fallback);         // nil or none is fallback

engine::PlatformKind CheckPlatformKind(lua_State* L, int index);

enum class FileAccess { Read, Write };
// The path at index, confined to the storage location that holds it, as the
// locations are set now: the writable data folder, and for reads also the
// packaged-data folder (the player's own and the one StreamingAssetsPath
// names) and external storage on Android; raises otherwise.
engine::fs::FilePath CheckStoragePath(lua_State* L, int index, FileAccess access, const char* member);

// Values of fields, statics and collection elements. A ReadField that
// refuses a value names the target from index 2 when that is a string.
const char* TargetName(lua_State* L);
void PushField(lua_State* L, bool value);
void PushField(lua_State* L, const std::string& value);
void PushField(lua_State* L, const std::optional<std::string>& value);
void PushField(lua_State* L, const SharedValue& value);
void PushField(lua_State* L, const std::shared_ptr<engine::AssetArchive>& value);
void PushField(lua_State* L, const std::shared_ptr<FileMd5Path>& value);
void ReadField(lua_State* L, int index, bool& value);
void ReadField(lua_State* L, int index, std::string& value);
void ReadField(lua_State* L, int index, std::optional<std::string>& value);
void ReadField(lua_State* L, int index, SharedValue& value);
void ReadField(lua_State* L, int index, std::shared_ptr<engine::AssetArchive>& value);
void ReadField(lua_State* L, int index, std::shared_ptr<FileMd5Path>& value);

// Userdata: a value of type T boxed with the identity that == compares.
// kType<T> names its metatable; RegisterType<T> makes that metatable.
template <class T>
inline constexpr const char* kType = nullptr;

template <class T>
struct Box {
  const void* identity;
  T value;
};

// The metamethods of a userdata type, beyond __gc and __eq.
struct Metamethods {
  const luaL_Reg* methods = nullptr;
  const Member* fields = nullptr;
  lua_CFunction index = nullptr;     // replaces the lookup of methods and fields
  lua_CFunction newindex = nullptr;  // replaces the lookup of fields
  lua_CFunction len = nullptr;
  lua_CFunction pairs = nullptr;
  lua_CFunction tostring = nullptr;  // default: Lua's, the type name and an address
};

// Builds the metatable name: __gc runs destroy, __eq runs equal, and
// __index/__newindex look up methods and fields.
void MakeMetatable(lua_State* L, const char* name, lua_CFunction destroy, lua_CFunction equal,
                   const Metamethods& metamethods);

template <class T>
int DestroyBox(lua_State* L) {
  static_cast<Box<T>*>(lua_touserdata(L, 1))->~Box<T>();
  return 0;
}

// Two boxes of one type holding the same thing.
template <class T>
int EqualBoxes(lua_State* L) {
  auto* left = static_cast<Box<T>*>(luaL_testudata(L, 1, kType<T>));
  auto* right = static_cast<Box<T>*>(luaL_testudata(L, 2, kType<T>));
  lua_pushboolean(L, left && right && left->identity == right->identity);
  return 1;
}

template <class T>
void RegisterType(lua_State* L, const Metamethods& metamethods) {
  MakeMetatable(L, kType<T>, DestroyBox<T>, EqualBoxes<T>, metamethods);
}

template <class T>
T& Push(lua_State* L, T value, const void* identity) {
  auto* box = new (lua_newuserdatauv(L, sizeof(Box<T>), 0)) Box<T>{identity, std::move(value)};
  luaL_setmetatable(L, kType<T>);
  return box->value;
}

template <class T>
T& Check(lua_State* L, int index) {
  return static_cast<Box<T>*>(luaL_checkudata(L, index, kType<T>))->value;
}

// Records held by shared pointer (FileMd5Path, MD5InfoData, FileOperateMain, ...).
template <class R>
void PushShared(lua_State* L, std::shared_ptr<R> record) {
  if (!record) {
    lua_pushnil(L);
    return;
  }
  const void* identity = record.get();
  Push(L, std::move(record), identity);
}

template <class R>
R& CheckShared(lua_State* L, int index) {
  return *Check<std::shared_ptr<R>>(L, index);
}

template <class R, auto Field>
int GetField(lua_State* L) {
  PushField(L, CheckShared<R>(L, 1).*Field);
  return 1;
}

template <class R, auto Field>
int SetField(lua_State* L) {
  ReadField(L, 3, CheckShared<R>(L, 1).*Field);
  return 0;
}

// A static property read through a function.
template <auto Function>
int GetResult(lua_State* L) {
  PushField(L, Function());
  return 1;
}

template <auto Static>
int GetStatic(lua_State* L) {
  PushField(L, *Static);
  return 1;
}

template <auto Static>
int SetStatic(lua_State* L) {
  ReadField(L, 3, *Static);
  return 0;
}

// A live view of a C++ list: 1-based positions, # and appending at #+1; nil
// at the last position removes it. resolve raises when the owner is gone.
// A list that is no std::vector replaces an element through set().
template <class E, class List = std::vector<E>>
struct ListView {
  std::function<List&()> resolve;
  std::string label;
};

// A live view of a dictionary with string keys; an integer key stands for
// its decimal text. Assigning nil removes the key; pairs walks in key order.
template <class V>
struct MapView {
  using Map = std::map<std::string, V>;
  std::function<Map&()> resolve;
  std::string label;
};

template <>
inline constexpr const char* kType<std::shared_ptr<engine::AssetArchive>> = "AssetArchive";
template <>
inline constexpr const char* kType<std::shared_ptr<FileMd5Path>> = "FileMd5Path";
template <>
inline constexpr const char* kType<ListView<std::string>> = "StringList";
template <>
inline constexpr const char* kType<ListView<std::shared_ptr<FileMd5Path>, FileMd5PathList>> = "RecordList";
template <>
inline constexpr const char* kType<MapView<SharedValue>> = "SharedTable";
template <>
inline constexpr const char* kType<MapView<std::shared_ptr<engine::AssetArchive>>> = "ArchiveTable";

lua_Integer CheckPosition(lua_State* L, int index, const std::string& label);
std::string CheckKey(lua_State* L, int index, const std::string& label);

template <class E, class List = std::vector<E>>
int ListIndex(lua_State* L) {
  auto& view = Check<ListView<E, List>>(L, 1);
  const lua_Integer position = CheckPosition(L, 2, view.label);
  const List& list = view.resolve();
  if (position < 1 || position > static_cast<lua_Integer>(list.size())) {
    lua_pushnil(L);
  } else {
    PushField(L, list[static_cast<std::size_t>(position - 1)]);
  }
  return 1;
}

template <class E, class List = std::vector<E>>
int ListNewIndex(lua_State* L) {
  auto& view = Check<ListView<E, List>>(L, 1);
  const lua_Integer position = CheckPosition(L, 2, view.label);
  List& list = view.resolve();
  const auto size = static_cast<lua_Integer>(list.size());
  if (lua_isnil(L, 3)) {
    if (position == size && size > 0) {
      list.pop_back();
      return 0;
    }
    if (position == size + 1) return 0;
    return luaL_error(L, "%s: only the last element can be removed (by assigning nil to position #)",
                      view.label.c_str());
  }
  if (position < 1 || position > size + 1) {
    return luaL_error(L, "%s: position %d is outside 1..%d", view.label.c_str(), static_cast<int>(position),
                      static_cast<int>(size + 1));
  }
  lua_pushfstring(L, "%s[%d]", view.label.c_str(), static_cast<int>(position));
  lua_replace(L, 2);
  E element{};
  ReadField(L, 3, element);
  const auto at = static_cast<std::size_t>(position - 1);
  if (position == size + 1) {
    list.push_back(std::move(element));
  } else if constexpr (std::is_same_v<List, std::vector<E>>) {
    list[at] = std::move(element);
  } else {
    list.set(at, std::move(element));
  }
  return 0;
}

// # of a list or dictionary view.
template <class View>
int ViewLength(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(Check<View>(L, 1).resolve().size()));
  return 1;
}

template <class E, class List = std::vector<E>>
void RegisterListType(lua_State* L) {
  RegisterType<ListView<E, List>>(
      L, {.index = ListIndex<E, List>, .newindex = ListNewIndex<E, List>, .len = ViewLength<ListView<E, List>>});
}

template <class E, class List = std::vector<E>>
void PushList(lua_State* L, std::type_identity_t<std::function<List&()>> resolve, std::string label) {
  const void* identity = &resolve();
  Push(L, ListView<E, List>{std::move(resolve), std::move(label)}, identity);
}

template <class V>
int MapIndex(lua_State* L) {
  auto& view = Check<MapView<V>>(L, 1);
  const std::string key = CheckKey(L, 2, view.label);
  const auto& map = view.resolve();
  const auto found = map.find(key);
  if (found == map.end()) {
    lua_pushnil(L);
  } else {
    PushField(L, found->second);
  }
  return 1;
}

template <class V>
int MapNewIndex(lua_State* L) {
  auto& view = Check<MapView<V>>(L, 1);
  const std::string key = CheckKey(L, 2, view.label);
  auto& map = view.resolve();
  if (lua_isnil(L, 3)) {
    map.erase(key);
    return 0;
  }
  lua_pushfstring(L, "%s.%s", view.label.c_str(), key.c_str());
  lua_replace(L, 2);
  V value{};
  ReadField(L, 3, value);
  map.insert_or_assign(key, std::move(value));
  return 0;
}

// The iterator of pairs: the entry after the key at 2 (the first for nil).
template <class V>
int MapNext(lua_State* L) {
  auto& view = Check<MapView<V>>(L, 1);
  const auto& map = view.resolve();
  auto next = lua_isnil(L, 2) ? map.begin() : map.upper_bound(CheckKey(L, 2, view.label));
  if (next == map.end()) {
    lua_pushnil(L);
    return 1;
  }
  lua_pushlstring(L, next->first.data(), next->first.size());
  PushField(L, next->second);
  return 2;
}

template <class V>
int MapPairs(lua_State* L) {
  Check<MapView<V>>(L, 1);
  engine::script::push_function(L, MapNext<V>);
  lua_pushvalue(L, 1);
  lua_pushnil(L);
  return 3;
}

template <class V>
void RegisterMapType(lua_State* L) {
  RegisterType<MapView<V>>(
      L, {.index = MapIndex<V>, .newindex = MapNewIndex<V>, .len = ViewLength<MapView<V>>, .pairs = MapPairs<V>});
}

template <class V>
void PushMap(lua_State* L, std::function<std::map<std::string, V>&()> resolve, std::string label) {
  const void* identity = &resolve();
  Push(L, MapView<V>{std::move(resolve), std::move(label)}, identity);
}

// Scene objects, components and assets. A GameObject is pushed as the
// engine's own handle; everything else as an Object handle, whose members
// raise once the object is gone. Null and destroyed objects push nil.
void PushObject(lua_State* L, const std::shared_ptr<engine::Object>& object);
engine::Object& CheckLiveObject(lua_State* L, int index);
// The message of a member used on a gone object.
std::string GoneText(std::string_view kind, std::string_view name);

template <class T>
T& CheckObjectAs(lua_State* L, int index, const char* kind) {
  engine::Object& object = CheckLiveObject(L, index);
  T* typed = dynamic_cast<T*>(&object);
  if (!typed) {
    luaL_error(L, "bad argument #%d (a %s expected, got %s)", index, kind, object.printed_form().c_str());
  }
  return *typed;
}

// Members of the objects of one kind: fields and methods (called with ':').
struct Facet {
  bool (*applies)(engine::Object& object);
  const Member* fields;
  const luaL_Reg* methods;
};
extern const Facet kNativeExternFacet;
extern const Facet kLoadDllFacet;

// Each group registers its class tables (and types) in L.
void RegisterObjects(lua_State* L);
void RegisterPlatformForAB(lua_State* L);
void RegisterLoadAB(lua_State* L);
void RegisterFiles(lua_State* L);
void RegisterNativeExtern(lua_State* L);
void RegisterLoadDll(lua_State* L);
void RegisterManifest(lua_State* L);

}  // namespace bindings
