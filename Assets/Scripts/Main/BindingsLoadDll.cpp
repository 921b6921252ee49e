// LoadDll for the loaded code: the boot component (its scene fields and the
// widget entry points) and the gzip inflation.

#include <cstdint>
#include <optional>
#include <vector>

#include "Bindings.h"
#include "LoadDll.h"
#include "engine/bytes.h"
#include "engine/script_bindings.h"

namespace bindings {

namespace {

LoadDll& CheckBoot(lua_State* L) { return CheckObjectAs<LoadDll>(L, 1, "LoadDll"); }

template <auto Field>
int GetComponent(lua_State* L) {
  PushObject(L, (CheckBoot(L).*Field).lock());
  return 1;
}

constexpr Member kFields[] = {
    {"mainCamera", GetComponent<&LoadDll::mainCamera>},
    {"background", GetComponent<&LoadDll::background>},
    {"rootRectT", GetComponent<&LoadDll::rootRectT>},
    {nullptr, nullptr},
};

int QuickStart(lua_State* L) {
  CheckBoot(L).QuickStart(OptText(L, 2));
  return 0;
}

int OpenSpecialGiftPanel(lua_State* L) {
  CheckBoot(L).OpenSpecialGiftPanel(OptText(L, 2));
  return 0;
}

constexpr luaL_Reg kMethods[] = {
    {"QuickStart", QuickStart}, {"OpenSpecialGiftPanel", OpenSpecialGiftPanel}, {nullptr, nullptr}};

bool IsBoot(engine::Object& object) { return dynamic_cast<LoadDll*>(&object) != nullptr; }

int GetInstance(lua_State* L) {
  PushObject(L, LoadDll::instance.lock());
  return 1;
}

constexpr Member kStatics[] = {{"instance", GetInstance}, {nullptr, nullptr}};

int Decompress(lua_State* L) {
  std::optional<engine::Bytes> bytes;
  if (!lua_isnoneornil(L, 1)) {
    std::size_t size = 0;
    const auto* data = reinterpret_cast<const std::uint8_t*>(luaL_checklstring(L, 1, &size));
    bytes.emplace(data, data + size);
  }
  engine::script::push_value(L, LoadDll::Decompress(bytes));
  return 1;
}

constexpr luaL_Reg kFunctions[] = {{"Decompress", Decompress}, {nullptr, nullptr}};

}  // namespace

const Facet kLoadDllFacet{IsBoot, kFields, kMethods};

void RegisterLoadDll(lua_State* L) { RegisterClass(L, "LoadDll", kFunctions, kStatics); }

}  // namespace bindings
