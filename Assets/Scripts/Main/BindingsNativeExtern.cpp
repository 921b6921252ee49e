// NativeExtern for the loaded code: the shared statics, the host
// operations, and the collections of the shared-state component, whose
// dictionaries hold any Lua value (docs/scripting.md).

#include <cstdint>
#include <string>
#include <variant>

#include "Bindings.h"
#include "NativeExtern.h"
#include "engine/errors.h"
#include "engine/script_bindings.h"

namespace bindings {

namespace {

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
  } else if (const auto* reference = std::get_if<engine::script::HeldValue>(&held)) {
    reference->push(L);
  } else {
    lua_pushnil(L);
  }
}

void ReadField(lua_State* L, int index, SharedValue& value) {
  switch (lua_type(L, index)) {
    case LUA_TNIL:
      value = {};
      break;
    case LUA_TBOOLEAN:
      value = static_cast<bool>(lua_toboolean(L, index));
      break;
    case LUA_TNUMBER:
      if (lua_isinteger(L, index)) {
        value = static_cast<std::int64_t>(lua_tointeger(L, index));
      } else {
        value = static_cast<double>(lua_tonumber(L, index));
      }
      break;
    case LUA_TSTRING:
      value = CheckText(L, index);
      break;
    default:
      value = engine::script::HeldValue(L, index);
      break;
  }
}

void RegisterNativeExtern(lua_State* L) {
  RegisterMapType<SharedValue>(L);
  RegisterClass(L, "NativeExtern", kFunctions, kStatics);
}

}  // namespace bindings
