#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/scene.h"
#include "engine/script.h"
#include "engine/script_behaviour.h"
#include "module_builder.h"
#include "player_fixture.h"

namespace {

using engine::LogLevel;
using halvo::testing::module_source;
using halvo::testing::to_bytes;

class BehaviourTest : public halvo::testing::PlayerTest {
 protected:
  void load(std::string_view name, std::string_view body) {
    player().script().load_assembly(to_bytes(module_source(name, body)));
  }

  engine::GameObject& add(const std::string& json) {
    auto roots = engine::parse_objects(json, "test scene");
    return player().scene().adopt(roots.front());
  }

  std::vector<std::string> lines_at(LogLevel level) const {
    std::vector<std::string> texts;
    for (const auto& line : log_lines()) {
      if (line.level == level) texts.push_back(line.text);
    }
    return texts;
  }
};

constexpr const char* kLifecycle = R"lua(
  local Mover = {}
  for _, name in ipairs({"Awake", "OnEnable", "Start", "Update", "OnGUI", "OnDisable"}) do
    Mover[name] = function(self)
      engine.log.info(name .. " " .. engine.time.frame_count() .. " " .. self.gameObject:name())
    end
  end
  return { Mover = Mover }
)lua";

TEST_F(BehaviourTest, CallbacksRunInTheEnginesOrder) {
  load("Game", kLifecycle);
  engine::GameObject& boat = add(R"({"name": "Boat", "components": [{"type": "script", "class": "Game.Mover"}]})");
  run_frames(2);
  boat.set_active(false);
  run_frames(1);
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"Awake 0 Boat", "OnEnable 0 Boat", "Start 1 Boat", "Update 1 Boat",
                                                   "OnGUI 1 Boat", "Update 2 Boat", "OnGUI 2 Boat",
                                                   "OnDisable 2 Boat"}));
  auto* behaviour = boat.get_component<engine::ScriptBehaviour>();
  ASSERT_NE(behaviour, nullptr);
  EXPECT_EQ(behaviour->class_name(), "Game.Mover");
  EXPECT_FALSE(behaviour->missing());
}

TEST_F(BehaviourTest, FieldsOfTheFileBecomeFieldsOfTheInstance) {
  load("Game", R"lua(
    local Show = {}
    function Show:Awake()
      engine.log.info(string.format("%s %s %s %s %s %s %s %s", math.type(self.count), self.speed, self.title,
        tostring(self.on), #self.list, self.list[2], self.nested.inner.deep, tostring(self.none)))
      engine.log.info(self.target:name() .. " " .. tostring(self.absent) .. " " .. tostring(self.target == self.gameObject))
      engine.log.info(tostring(self.Show == nil) .. " " .. tostring(self.greet ~= nil))
    end
    function Show.greet() end
    return { Show = Show }
  )lua");
  add(R"({"name": "Canvas", "children": [{"name": "Title", "components": [{"type": "Text", "text": "hi"}]}]})");
  add(R"({"name": "Panel", "components": [{"type": "script", "class": "Game.Show", "fields": {
           "count": 3, "speed": 1.5, "title": "钓鱼", "on": true, "list": [10, 20, 30],
           "nested": {"inner": {"deep": "yes"}}, "none": null,
           "target": {"ref": "Canvas/Title"}, "absent": {"ref": "Nowhere"}}}]})");
  EXPECT_EQ(lines_at(LogLevel::Log),
            (std::vector<std::string>{"integer 1.5 钓鱼 true 3 20 yes nil", "Title nil false", "true true"}));
}

TEST_F(BehaviourTest, CallbacksAreCoroutinesThatMayAwait) {
  load("Game", R"lua(
    local Slow = {}
    function Slow:Start()
      engine.log.info("start waits")
      await(engine.time.delay(100))
      engine.log.info("start resumed in " .. engine.time.frame_count())
    end
    function Slow:Update()
      engine.log.info("update " .. engine.time.frame_count())
    end
    return { Slow = Slow }
  )lua");
  add(R"({"name": "S", "components": [{"type": "script", "class": "Game.Slow"}]})");
  run_frames(3, 0.05);
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"start waits", "update 1", "update 2", "update 3",
                                                   "start resumed in 3"}));
}

TEST_F(BehaviourTest, AFailingCallbackIsLoggedAndTheFrameGoesOn) {
  load("Game", R"lua(
    local Bad = {}
    function Bad:Update() error("boom") end
    local Good = {}
    function Good:Update() engine.log.info("good " .. engine.time.frame_count()) end
    return { Bad = Bad, Good = Good }
  )lua");
  add(R"({"name": "B", "components": [{"type": "script", "class": "Game.Bad"},
                                      {"type": "script", "class": "Game.Good"}]})");
  run_frames(2);
  EXPECT_EQ(lines_at(LogLevel::Exception), (std::vector<std::string>{"Game.Bad.Update: Game:4: boom",
                                                                     "Game.Bad.Update: Game:4: boom"}));
  EXPECT_EQ(lines_at(LogLevel::Log), (std::vector<std::string>{"good 1", "good 2"}));
}

TEST_F(BehaviourTest, AClassThatIsNotLoadedGivesAMissingScriptThatDoesNothing) {
  load("Game", kLifecycle);
  engine::GameObject& holder = add(R"({"name": "Holder", "children": [{"name": "Item", "components": [
      {"type": "script", "class": "Other.Mover"}, {"type": "script", "class": "Game.Nothing"},
      {"type": "script", "class": "Mover"}]}]})");
  load("Other", kLifecycle);  // too late: the behaviours woke already
  run_frames(2);
  const std::string where = "\" of the script component on \"Holder/Item\" is not loaded: the component does nothing";
  EXPECT_EQ(lines_at(LogLevel::Warning), (std::vector<std::string>{"The class \"Other.Mover" + where,
                                                                   "The class \"Game.Nothing" + where,
                                                                   "The class \"Mover" + where}));
  EXPECT_TRUE(lines_at(LogLevel::Log).empty());
  for (const auto& component : holder.children().front()->components()) {
    EXPECT_TRUE(static_cast<engine::ScriptBehaviour&>(*component).missing());
  }
}

TEST_F(BehaviourTest, AScriptComponentNeedsItsClass) {
  EXPECT_THROW(engine::parse_objects(R"({"name": "X", "components": [{"type": "script"}]})", "t"), engine::FormatError);
  EXPECT_THROW(engine::parse_objects(R"({"name": "X", "components": [{"type": "script", "class": "A.B", "fields": 3}]})",
                                     "t"),
               engine::FormatError);
}

TEST_F(BehaviourTest, ACopyOfATemplateWakesWithTheFieldsOfTheFile) {
  load("Game", R"lua(
    local Counter = {}
    function Counter:Awake()
      self.count = self.count + 1
      engine.log.info(self.gameObject:name() .. " " .. self.count)
    end
    return { Counter = Counter }
  )lua");
  auto templates = engine::parse_objects(
      R"({"name": "Screen", "components": [{"type": "script", "class": "Game.Counter", "fields": {"count": 10}}]})", "t");
  EXPECT_TRUE(log_texts().empty());  // a template outside the scene does not wake
  player().scene().instantiate(*templates.front());
  player().scene().instantiate(*templates.front());
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"Screen(Clone) 11", "Screen(Clone) 11"}));
}

TEST_F(BehaviourTest, SceneBindingsReachObjectsAndRefuseDestroyedOnes) {
  load("Game", R"lua(
    local Probe = {}
    function Probe:Start()
      local canvas = engine.scene.find("Canvas")
      local names = {}
      for _, child in ipairs(canvas:children()) do names[#names + 1] = child:name() end
      engine.log.info(table.concat(names, ",") .. " " .. tostring(canvas:find("Title"):parent() == canvas))
      local title = canvas:find("Title")
      engine.log.info(title:text())
      title:set_text("钓鱼")
      title:set_active(false)
      engine.log.info(tostring(title:active()) .. " " .. tostring(canvas:active_in_hierarchy()))
      local made = engine.scene.create("Made")
      engine.log.info(tostring(engine.scene.find("Made") == made) .. " " .. tostring(engine.scene.find("None")))
      engine.scene.destroy(made)
      local ok, message = pcall(made.name, made)
      engine.log.info(tostring(made:live()) .. " " .. message)
      local ok2, message2 = pcall(canvas.text, canvas)
      engine.log.info(message2)
    end
    return { Probe = Probe }
  )lua");
  engine::GameObject& canvas = add(R"({"name": "Canvas", "children": [
      {"name": "Title", "components": [{"type": "Text", "text": "hello"}]}, {"name": "Background"}]})");
  add(R"({"name": "P", "components": [{"type": "script", "class": "Game.Probe"}]})");
  run_frames(1);
  EXPECT_EQ(lines_at(LogLevel::Log),
            (std::vector<std::string>{"Title,Background true", "hello", "false true", "true nil",
                                      "false the scene object 'Made' has been destroyed",
                                      "the scene object 'Canvas' has no Text"}));
  EXPECT_EQ(canvas.find_child("Title")->get_component<engine::Text>()->text(), "钓鱼");
  EXPECT_FALSE(canvas.find_child("Title")->active_self());
}

TEST_F(BehaviourTest, ACoroutineOutlivesItsDestroyedObject) {
  load("Game", R"lua(
    local Waiter = {}
    function Waiter:Start()
      await(engine.time.delay(50))
      engine.log.info("resumed; live " .. tostring(self.gameObject:live()))
    end
    return { Waiter = Waiter }
  )lua");
  engine::GameObject& waiter = add(R"({"name": "W", "components": [{"type": "script", "class": "Game.Waiter"}]})");
  run_frames(1, 0.01);
  player().scene().destroy(waiter);
  run_frames(10, 0.01);
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"resumed; live false"}));
  EXPECT_EQ(player().script().pending_coroutines(), 0u);
}

}  // namespace
