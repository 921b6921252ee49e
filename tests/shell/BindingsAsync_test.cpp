// The asynchronous members awaited from a behaviour's coroutine, the
// blocking load with its callback, and handles of objects that are gone.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LoadAB.h"
#include "archive_builder.h"
#include "bindings_fixture.h"
#include "engine/player.h"
#include "engine/scene.h"
#include "engine/workers.h"

namespace {

using halvo::testing::ArchiveBuilder;
using halvo::testing::run_with_workers;

class BindingsAsyncTest : public halvo::testing::BindingsTest {
 protected:
  void SetUp() override {
    BindingsTest::SetUp();
    packaged().write("Data/hello.bin", std::string("\0\1hi", 4));
    ArchiveBuilder()
        .template_object("screen", R"({"name": "screen", "children": [
            {"name": "Title", "components": [{"type": "Text", "text": "Updating"}]}]})")
        .text("help", "帮助")
        .texture("bg", 4, 2)
        .write(packaged_folder() + "/AssetBundles/Linux/ui.ab");
  }

  // Frames of 1/64 s, each after the workers have finished.
  bool run_until_marked(const std::string& last) {
    for (int frame = 0; frame < 400; ++frame) {
      const auto lines = marked_lines();
      if (!lines.empty() && lines.back() == last) return true;
      player().workers().drain();
      run_frames(1);
    }
    return false;
  }
};

constexpr const char* kLoader = R"lua(
  local function mark(text) engine.log.info("> " .. text) end
  local Loader = {}
  function Loader:Start()
    local bytes = await(AsyncFileInfoMain.ReadAllBytesAsync("Data/hello.bin"))
    mark("bytes " .. #bytes .. " " .. tostring(bytes == "\0\1hi"))
    mark("missing " .. tostring(await(AsyncFileInfoMain.ReadAllBytesAsync("Data/none.bin"))))
    mark("text " .. await(AsyncFileInfoMain.ReadAllTextAsync("Data/hello.bin")):sub(3))
    mark("exists " .. tostring(await(AsyncFileInfoMain.FileExistsAsync("Data/hello.bin"))))
    local screen = await(LoadAB.Instance:LoadGameObject("UI.ab", "Screen"))
    mark("screen " .. screen:name() .. " " .. screen:find("Title"):text())
    local help = await(LoadAB.Instance:LoadGameObject("UI.ab", "Help", false, "TextAsset"))
    mark("help " .. help:text() .. " " .. help:kind())
    mark("as sprite " .. tostring(await(LoadAB.Instance:LoadGameObject("UI.ab", "Help", true, "Sprite"))))
    local bg = await(LoadAB.Instance:LoadSprite("UI.ab", "BG"))
    mark("sprite " .. tostring(bg))
    mark("absent " .. tostring(await(LoadAB.Instance:LoadSpriteAsync("UI.ab", "none", true))))
    local started = engine.time.frame_count()
    await(AsyncFileInfoMain.Delay(100))
    mark("delay " .. engine.time.frame_count() - started)
    local probe = FileOperateMain.new()
    probe.path = "Data/hello.bin"
    AsyncFileInfoMain.FileExistsIE(probe):Start()
    await(AsyncFileInfoMain.WaitUntil(function() return probe.isOver end))
    mark("probe " .. tostring(probe.returnValue))
    local ok, message = pcall(await, AsyncFileInfoMain.WaitUntil(function() error("no server") end))
    mark("failed wait " .. message)
    mark("done")
  end
  return { Loader = Loader }
)lua";

TEST_F(BindingsAsyncTest, ABehaviourAwaitsTheAsynchronousMembers) {
  load("Game", kLoader);
  add_behaviour("Boot", "Game.Loader");
  ASSERT_TRUE(run_until_marked("done")) << ::testing::PrintToString(marked_lines());
  EXPECT_EQ(marked_lines(), (std::vector<std::string>{
                                "bytes 4 true",
                                "missing nil",
                                "text hi",
                                "exists true",
                                "screen screen(Clone) Updating",
                                "help 帮助 TextAsset",
                                "as sprite nil",
                                "sprite bg(Clone) (Sprite)",
                                "absent nil",
                                "delay 7",
                                "probe true",
                                "failed wait Game:27: no server",
                                "done",
                            }));
  const auto texts = log_texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "加载AB包abFileName=ui.ab，资源=screen"), texts.end());
  EXPECT_NE(player().scene().find("screen(Clone)"), nullptr);
}

TEST_F(BindingsAsyncTest, TheBlockingLoadCallsItsCallbackOnce) {
  load("Blocking", R"lua(
    local got = {}
    return {
      run = function()
        LoadAB.Instance:LoadGameObject("UI.ab", "Help", function(asset) got[#got + 1] = asset end, false, "TextAsset")
        LoadAB.Instance:LoadGameObject("missing.ab", "help", function(asset) got[#got + 1] = tostring(asset) end)
        assert(#got == 2 and got[1]:text() == "帮助" and got[2] == "nil", "one call each")
        local ok, message = pcall(LoadAB.Instance.LoadGameObject, LoadAB.Instance, "UI.ab", "help",
                                  function() error("the callback failed") end)
        assert(not ok and message:find("the callback failed", 1, true), tostring(message))
      end,
      check_gone = function()
        assert(got[1]:live() == false and tostring(got[1]) == "help (destroyed TextAsset)", tostring(got[1]))
        local ok, message = pcall(function() return got[1]:text() end)
        assert(not ok and message:find("the TextAsset 'help' has been destroyed", 1, true), tostring(message))
      end,
    }
  )lua");
  EXPECT_EQ(call("Blocking", "run"), "");
  const auto texts = log_texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "找不到AB包：missing.ab"), texts.end());
  LoadAB::Instance()->ReleaseResWitchUnload(true);
  run_with_workers(
      player(), [] { return false; }, 3);
  EXPECT_EQ(call("Blocking", "check_gone"), "");
}

TEST_F(BindingsAsyncTest, ALoadedSceneObjectThatIsDestroyedRaises) {
  load("Scene", R"lua(
    local function mark(text) engine.log.info("> " .. text) end
    local Owner = {}
    function Owner:Start()
      local screen = await(LoadAB.Instance:LoadGameObject("ui.ab", "screen"))
      engine.scene.destroy(screen)
      local ok, message = pcall(function() return screen:name() end)
      mark(tostring(screen:live()) .. " " .. message)
    end
    return { Owner = Owner }
  )lua");
  add_behaviour("Owner", "Scene.Owner");
  ASSERT_TRUE(run_until_marked("false Scene:8: the scene object 'screen(Clone)' has been destroyed"))
      << ::testing::PrintToString(marked_lines());
}

}  // namespace
