// The shared-state component's collections from Lua: any Lua value in dicDB
// and netAB, held by reference; listDB; and handles once the component is gone.

#include <gmock/gmock.h>
#include <lua.hpp>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "NativeExtern.h"
#include "bindings_fixture.h"
#include "engine/player.h"
#include "engine/scene.h"
#include "engine/script.h"
#include "engine/script_bindings.h"

namespace {

class BindingsNativeExternTest : public halvo::testing::BindingsTest {
 protected:
  void SetUp() override {
    BindingsTest::SetUp();
    shared = &player().scene().create_object("NativeExtern");
    native = &shared->add_component<NativeExtern>();
  }

  engine::GameObject* shared = nullptr;
  NativeExtern* native = nullptr;
};

template <class T>
bool holds(const NativeExtern& native, const std::string& key) {
  return std::holds_alternative<T>(static_cast<const SharedValue::variant&>(native.dicDB.at(key)));
}

template <class T>
const T& held(const NativeExtern& native, const std::string& key) {
  return std::get<T>(static_cast<const SharedValue::variant&>(native.dicDB.at(key)));
}

TEST_F(BindingsNativeExternTest, AnyLuaValueIsStoredByReference) {
  run_lua(R"lua(
    local native = NativeExtern.instance
    local db = native.dicDB
    local t = {}
    db.t = t
    t.x = 1
    assert(rawequal(db.t, t) and db.t.x == 1, "the same table")
    local function f(n) return n + 1 end
    db.f = f
    assert(rawequal(db.f, f) and db.f(1) == 2, "the same function")
    local object = engine.scene.find("NativeExtern")
    db.object, db.native, db.net = object, native, native.netAB
    assert(rawequal(db.object, object) and db.native == native and db.native.dicDB.t == t, "handles")
    db.net.inner = t
    assert(rawequal(native.netAB.inner, t), "a dictionary stored in another is the same dictionary")
    local co = coroutine.create(function() end)
    local cycle = {}
    cycle.self = cycle
    db.co, db.cycle = co, cycle
    assert(rawequal(db.co, co) and rawequal(db.cycle.self, cycle), "coroutines and cycles")
    db.PASS_UPDATE = print
    db.count, db.ratio, db.name = 3, 0.5, "鱼"
    assert(math.type(db.count) == "integer" and math.type(db.ratio) == "float", "subtypes kept")
    db[7] = true
    assert(db["7"] == true and db[7] == true, "an integer key is its decimal text")
    db.gone = t
    db.gone = nil
    assert(db.gone == nil, "nil removes the key")
  )lua");
  EXPECT_EQ(native->dicDB.size(), 12u);
  EXPECT_TRUE(native->dicDB.contains("PASS_UPDATE"));
  EXPECT_FALSE(native->dicDB.contains("gone"));
  EXPECT_EQ(held<std::int64_t>(*native, "count"), 3);
  EXPECT_EQ(held<double>(*native, "ratio"), 0.5);
  EXPECT_EQ(held<std::string>(*native, "name"), "鱼");
  EXPECT_TRUE(held<bool>(*native, "7"));
  for (const char* key : {"t", "f", "object", "native", "net", "co", "cycle", "PASS_UPDATE"}) {
    EXPECT_TRUE(holds<engine::script::HeldValue>(*native, key)) << key;
  }
}

TEST_F(BindingsNativeExternTest, ValuesOfTheShellReadBackAndKeysAreChecked) {
  native->netAB["fromShell"] = std::string("hi");
  native->netAB["empty"] = SharedValue();
  run_lua(R"lua(
    local net = NativeExtern.instance.netAB
    assert(net.fromShell == "hi" and net.empty == nil and #net == 2, "C++ values")
    net.list = { 10, 20 }
    local keys = {}
    for k in pairs(net) do keys[#keys + 1] = k end
    assert(table.concat(keys, ",") == "empty,fromShell,list", table.concat(keys, ","))
    for i, key in ipairs({ true, {}, 1.5 }) do
      local ok, message = pcall(function() net[key] = 1 end)
      assert(not ok and message:find("keys are strings or integers", 1, true), i .. ": " .. tostring(message))
    end
  )lua");
  EXPECT_EQ(native->netAB.size(), 3u);
}

// A stored value lives while it is stored: removing or replacing the key,
// or the component going, lets the collector take it.
TEST_F(BindingsNativeExternTest, StoredValuesLiveAsLongAsTheyAreStored) {
  load("Keeper", R"lua(
    local weak = setmetatable({}, { __mode = "v" })
    return {
      store = function()
        local db = NativeExtern.instance.dicDB
        for _, key in ipairs({ "kept", "removed", "replaced" }) do
          db[key] = {}
          weak[key] = db[key]
        end
        db.removed = nil
        db.replaced = 1
      end,
      left = function()
        local names = {}
        for _, key in ipairs({ "kept", "removed", "replaced" }) do
          if weak[key] then names[#names + 1] = key end
        end
        error(table.concat(names, ","))
      end,
    }
  )lua");
  lua_State* L = player().script().state();
  EXPECT_EQ(call("Keeper", "store"), "");
  lua_gc(L, LUA_GCCOLLECT);
  EXPECT_THAT(call("Keeper", "left"), ::testing::EndsWith(": kept"));
  player().scene().destroy(*shared);
  run_frames(1);
  lua_gc(L, LUA_GCCOLLECT);
  EXPECT_THAT(call("Keeper", "left"), ::testing::EndsWith(": "));
}

TEST_F(BindingsNativeExternTest, ListDBAndTheComponentGone) {
  load("Keeper", R"lua(
    local kept = {}
    return {
      keep = function()
        kept.native = NativeExtern.instance
        kept.db = kept.native.dicDB
        kept.list = kept.native.listDB
        table.insert(kept.list, "seen-intro")
        kept.list[#kept.list + 1] = "seen-shop"
      end,
      probe = function()
        assert(kept.native:live() == false, "live")
        assert(tostring(kept.native) == "NativeExtern (destroyed NativeExtern)", tostring(kept.native))
        assert(NativeExtern.instance == nil, "instance reads as absent")
        local cases = {
          function() return kept.db.PASS_UPDATE end,
          function() return #kept.list end,
          function() return kept.native.dicDB end,
          function() return kept.native:name() end,
        }
        for i, case in ipairs(cases) do
          local ok, message = pcall(case)
          assert(not ok and message:find("the NativeExtern 'NativeExtern' has been destroyed", 1, true),
                 "case " .. i .. ": " .. tostring(message))
        end
      end,
    }
  )lua");
  EXPECT_EQ(call("Keeper", "keep"), "");
  EXPECT_EQ(native->listDB, (std::vector<std::string>{"seen-intro", "seen-shop"}));
  player().scene().destroy(*shared);
  EXPECT_EQ(call("Keeper", "probe"), "");
}

}  // namespace
