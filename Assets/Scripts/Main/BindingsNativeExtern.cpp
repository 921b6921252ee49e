// NativeExtern for the loaded code: the shared statics, the host
// operations, and the collections of the shared-state component, whose
// dictionaries hold Lua values as SharedValue.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "Bindings.h"
#include "NativeExtern.h"
#include "engine/errors.h"

namespace bindings {

namespace {

constexpr int kMaxNesting = 100;

// Converts one Lua value; a table met twice stays one shared table. A table
// that contains itself is refused: shared tables are held by reference
// count, so a cycle would never be freed.
class SharedValueReader {
 public:
  explicit SharedValueReader(lua_State* L) : L_(L) {}

  SharedValue Read(int index, int depth) {
    index = lua_absindex(L_, index);
    switch (lua_type(L_, index)) {
      case LUA_TNIL:
        return {};
      case LUA_TBOOLEAN:
        return static_cast<bool>(lua_toboolean(L_, index));
      case LUA_TNUMBER:
        if (lua_isinteger(L_, index)) return static_cast<std::int64_t>(lua_tointeger(L_, index));
        return static_cast<double>(lua_tonumber(L_, index));
      case LUA_TSTRING:
        return CheckText(L_, index);
      case LUA_TTABLE:
        return ReadTable(index, depth);
      default:
        break;
    }
    if (auto* view = static_cast<Box<MapView<SharedValue>>*>(luaL_testudata(L_, index, kType<MapView<SharedValue>>))) {
      return view->value.shared ? view->value.shared : std::make_shared<SharedTable>(view->value.resolve());
    }
    luaL_error(L_, "%s cannot hold a %s value", TargetName(L_), luaL_typename(L_, index));
    return {};
  }

 private:
  SharedValue ReadTable(int index, int depth) {
    if (depth >= kMaxNesting) luaL_error(L_, "%s: the table is nested more than %d deep", TargetName(L_), kMaxNesting);
    luaL_checkstack(L_, 4, "nested table");
    const void* identity = lua_topointer(L_, index);
    if (auto found = seen_.find(identity); found != seen_.end()) {
      if (!found->second.done) luaL_error(L_, "%s cannot hold a table that contains itself", TargetName(L_));
      return found->second.table;
    }
    auto table = std::make_shared<SharedTable>();
    seen_.emplace(identity, Seen{table, false});
    lua_pushnil(L_);
    while (lua_next(L_, index)) {
      std::string key = CheckKey(L_, -2, TargetName(L_));
      table->insert_or_assign(std::move(key), Read(-1, depth + 1));
      lua_pop(L_, 1);
    }
    seen_[identity].done = true;
    return table;
  }

  struct Seen {
    std::shared_ptr<SharedTable> table;
    bool done = false;
  };
  lua_State* L_;
  std::unordered_map<const void*, Seen> seen_;
};

// Whether value holds target, at any depth.
bool Reaches(const SharedValue& value, const SharedTable& target, std::unordered_set<const SharedTable*>& visited) {
  const auto* table = std::get_if<std::shared_ptr<SharedTable>>(&static_cast<const SharedValue::variant&>(value));
  if (!table || !*table) return false;
  if (table->get() == &target) return true;
  if (!visited.insert(table->get()).second) return false;
  for (const auto& [key, nested] : **table) {
    if (Reaches(nested, target, visited)) return true;
  }
  return false;
}

NativeExtern& CheckNative(lua_State* L) { return CheckObjectAs<NativeExtern>(L, 1, "NativeExtern"); }

// The collection of a component, found anew on every use.
template <class T>
std::function<T&()> Collection(NativeExtern& native, T NativeExtern::*field) {
  return [owner = engine::Ref<NativeExtern>(&native), name = native.object_name(), field]() -> T& {
    NativeExtern* live = owner.get();
    if (!live) throw engine::NullReferenceError(GoneText("NativeExtern", name));
    return live->*field;
  };
}

int GetDicDB(lua_State* L) {
  PushMap<SharedValue>(L, Collection(CheckNative(L), &NativeExtern::dicDB), "NativeExtern.dicDB");
  return 1;
}

int GetNetAB(lua_State* L) {
  PushMap<SharedValue>(L, Collection(CheckNative(L), &NativeExtern::netAB), "NativeExtern.netAB");
  return 1;
}

int GetListDB(lua_State* L) {
  PushList<std::string>(L, Collection(CheckNative(L), &NativeExtern::listDB), "NativeExtern.listDB");
  return 1;
}

constexpr Member kFields[] = {{"dicDB", GetDicDB}, {"netAB", GetNetAB}, {"listDB", GetListDB}, {nullptr, nullptr}};

bool IsNative(engine::Object& object) { return dynamic_cast<NativeExtern*>(&object) != nullptr; }

int GetInstance(lua_State* L) {
  PushObject(L, NativeExtern::instance.lock());
  return 1;
}

int SetInstance(lua_State* L) {
  NativeExtern::instance = lua_isnil(L, 3)
                               ? engine::Ref<NativeExtern>()
                               : engine::Ref<NativeExtern>(&CheckObjectAs<NativeExtern>(L, 3, "NativeExtern"));
  return 0;
}

template <auto Static>
constexpr Member ReadWrite(const char* name) {
  return {name, GetStatic<Static>, SetStatic<Static>};
}

constexpr Member kStatics[] = {
    {"instance", GetInstance, SetInstance},
    ReadWrite<&NativeExtern::isInChina>("isInChina"),
    ReadWrite<&NativeExtern::updateFinish>("updateFinish"),
    ReadWrite<&NativeExtern::启用两个Json>("启用两个Json"),
    ReadWrite<&NativeExtern::zipJson>("zipJson"),
    ReadWrite<&NativeExtern::appVersion>("appVersion"),
    ReadWrite<&NativeExtern::serverPath>("serverPath"),
    ReadWrite<&NativeExtern::serverRoot>("serverRoot"),
    ReadWrite<&NativeExtern::dccurateAddress>("dccurateAddress"),
    {nullptr, nullptr},
};

int GetOrientation(lua_State* L) {
  lua_pushinteger(L, NativeExtern::GetOrientation());
  return 1;
}

int GetAppVersion(lua_State*) {
  NativeExtern::GetAppVersion();
  return 0;
}

int TestATO_System(lua_State*) {
  NativeExtern::TestATO_System();
  return 0;
}

int OpenURL(lua_State* L) {
  NativeExtern::OpenURL(CheckText(L, 1));
  return 0;
}

int ExtractFirstThreeDigits(lua_State* L) {
  lua_pushinteger(L, NativeExtern::ExtractFirstThreeDigits(OptText(L, 1)));
  return 1;
}

constexpr luaL_Reg kFunctions[] = {
    {"GetOrientation", GetOrientation},
    {"GetAppVersion", GetAppVersion},
    {"TestATO_System", TestATO_System},
    {"OpenURL", OpenURL},
    {"ExtractFirstThreeDigits", ExtractFirstThreeDigits},
    {nullptr, nullptr},
};

}  // namespace

const Facet kNativeExternFacet{IsNative, kFields, nullptr};

void PushField(lua_State* L, const SharedValue& value) {
  const SharedValue::variant& held = value;
  if (const auto* flag = std::get_if<bool>(&held)) {
    lua_pushboolean(L, *flag);
  } else if (const auto* integer = std::get_if<std::int64_t>(&held)) {
    lua_pushinteger(L, static_cast<lua_Integer>(*integer));
  } else if (const auto* number = std::get_if<double>(&held)) {
    lua_pushnumber(L, *number);
  } else if (const auto* text = std::get_if<std::string>(&held)) {
    PushField(L, *text);
  } else if (const auto* table = std::get_if<std::shared_ptr<SharedTable>>(&held); table && *table) {
    PushMap<SharedValue>(L, *table, "shared table");
  } else {
    lua_pushnil(L);
  }
}

void ReadField(lua_State* L, int index, SharedValue& value) { value = SharedValueReader(L).Read(index, 0); }

void CheckStorable(lua_State* L, const SharedTable& target, const SharedValue& value) {
  std::unordered_set<const SharedTable*> visited;
  if (Reaches(value, target, visited)) luaL_error(L, "%s: a shared table cannot contain itself", TargetName(L));
}

void RegisterNativeExtern(lua_State* L) {
  RegisterMapType<SharedValue>(L);
  RegisterClass(L, "NativeExtern", kFunctions, kStatics);
}

}  // namespace bindings
