// The shared-state component's collections from Lua: Lua values in dicDB
// and netAB as SharedValue, listDB, and handles once the component is gone.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "NativeExtern.h"
#include "bindings_fixture.h"
#include "engine/player.h"
#include "engine/scene.h"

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
const T& held(const SharedValue& value) {
  return std::get<T>(static_cast<const SharedValue::variant&>(value));
}

TEST_F(BindingsNativeExternTest, LuaValuesBecomeSharedValues) {
  run_lua(R"lua(
    local db = NativeExtern.instance.dicDB
    db.PASS_UPDATE = true
    db.count, db.ratio, db.name = 3, 0.5, "鱼"
    local shared = { 10, 20, nested = { deep = true } }
    db.config = { a = shared, b = shared }
    db.gone = "soon"
    db.gone = nil
  )lua");
  const SharedTable& db = native->dicDB;
  EXPECT_EQ(db.size(), 5u);
  EXPECT_TRUE(held<bool>(db.at("PASS_UPDATE")));
  EXPECT_EQ(held<std::int64_t>(db.at("count")), 3);
  EXPECT_EQ(held<double>(db.at("ratio")), 0.5);
  EXPECT_EQ(held<std::string>(db.at("name")), "鱼");
  const auto& config = held<std::shared_ptr<SharedTable>>(db.at("config"));
  const auto& a = held<std::shared_ptr<SharedTable>>(config->at("a"));
  EXPECT_EQ(a, held<std::shared_ptr<SharedTable>>(config->at("b"))) << "a table met twice stays one table";
  EXPECT_EQ(held<std::int64_t>(a->at("2")), 20) << "an integer key is its decimal text";
  EXPECT_TRUE(held<bool>(held<std::shared_ptr<SharedTable>>(a->at("nested"))->at("deep")));
}

TEST_F(BindingsNativeExternTest, SharedValuesReadBackAsLiveTables) {
  native->netAB["fromShell"] = std::string("hi");
  native->netAB["empty"] = SharedValue();
  run_lua(R"lua(
    local net = NativeExtern.instance.netAB
    assert(net.fromShell == "hi" and net.empty == nil and #net == 2, "C++ values")
    net.list = { 10, 20, 30 }
    net.f = 1.0
    assert(math.type(net.f) == "float" and math.type(net.list[1]) == "integer", "subtypes kept")
    local sum = 0
    for _, v in ipairs(net.list) do sum = sum + v end
    assert(sum == 60 and net.list[1] == net.list["1"], "ipairs and integer keys")
    local list = net.list
    list.extra = "x"
    net.alias = net.list
    net.alias[4] = 40
    assert(net.list.extra == "x" and net.list[4] == 40 and net.alias == net.list, "held by reference")
    local keys = {}
    for k in pairs(net) do keys[#keys + 1] = k end
    assert(table.concat(keys, ",") == "alias,empty,f,fromShell,list", table.concat(keys, ","))
    local cycle = { 1 }
    cycle.again = { cycle }
    local deep = {}
    local t = deep
    for i = 1, 150 do t.next = {}; t = t.next end
    local cases = {
      {function() net.handler = print end, "NativeExtern.netAB.handler cannot hold a function value"},
      {function() net[true] = 1 end, "keys are strings or integers"},
      {function() net.bad = { [{}] = 1 } end, "keys are strings or integers"},
      {function() net.deep = deep end, "nested more than 100 deep"},
      {function() net.cycle = cycle end, "NativeExtern.netAB.cycle cannot hold a table that contains itself"},
      {function() list.me = list end, "shared table.me: a shared table cannot contain itself"},
      {function() list.wrap = { { inner = net.alias } } end, "a shared table cannot contain itself"},
    }
    for i, case in ipairs(cases) do
      local ok, message = pcall(case[1])
      assert(not ok and message:find(case[2], 1, true), "case " .. i .. ": " .. tostring(message))
    end
    assert(net.handler == nil and net.deep == nil and list.me == nil, "a refused value leaves nothing")
  )lua");
  EXPECT_EQ(native->netAB.size(), 5u);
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
