/*
 * Checks that the TestScene component writes the camera and quality settings it finds into a text
 * element, then changes them, once, in its first frame. The fixture makes the camera and the text,
 * AddTestScene() connects them to the component, and run_frames() triggers the start. Other tests
 * leave a field unset or destroy its target, to see that the start stops before any change. The
 * last two build the component from scene descriptions, where fields are references by name.
 */
#include "TestScene.h"

#include <gtest/gtest.h>

#include "ShellComponents.h"
#include "engine/components.h"
#include "engine/errors.h"
#include "engine/player.h"
#include "engine/scene.h"
#include "engine/screen.h"
#include "player_fixture.h"

namespace {

using engine::Camera;
using engine::DepthTextureMode;
using engine::Text;

class TestSceneTest : public halvo::testing::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    MakeObjects();
  }

  // A fresh player with a camera and a text element.
  void Restart() {
    // The old camera and text belong to the previous player's scene, so both pointers must be set
    // anew before a test uses them.
    restart_player();
    MakeObjects();
  }

  void MakeObjects() {
    camera_ = &player().scene().create_object("Main Camera").add_component<Camera>();
    text_ = &player().scene().create_object("Report").add_component<Text>();
    text_->set_text("text from before");
  }

  // The fields are filled in after the component is added, which works because they are not read
  // until the first frame runs. Passing false leaves a field unset for the error cases.
  TestScene& AddTestScene(bool with_text = true, bool with_camera = true) {
    TestScene& test = player().scene().create_object("TestScene").add_component<TestScene>();
    if (with_text) test.text1 = text_;
    if (with_camera) test.camera = camera_;
    return test;
  }

  Camera* camera_ = nullptr;
  Text* text_ = nullptr;
};

// The report shows the values from before the change, while the settings end up the same in each
// case. The third case starts at quality 5, so the text says 5 although the level afterwards is 2.
// None of the cases sets the depth texture first, and its line reads On in all three.
TEST_F(TestSceneTest, ReportsEachSettingBeforeChangingIt) {
  struct Case {
    bool hdr;
    bool post_processing;
    int quality;
    const char* report;
  };
  const Case cases[] = {
      {false, false, 0,
       "camera.allowHDR=False\ncamera.renderPostProcessing=False\nGetQualityLevel=0\ncameraData.depthTexture=On\n"},
      {true, true, 2,
       "camera.allowHDR=True\ncamera.renderPostProcessing=True\nGetQualityLevel=2\ncameraData.depthTexture=On\n"},
      {true, false, 5,
       "camera.allowHDR=True\ncamera.renderPostProcessing=False\nGetQualityLevel=5\ncameraData.depthTexture=On\n"},
  };
  for (const Case& test : cases) {
    Restart();
    camera_->set_allow_hdr(test.hdr);
    camera_->camera_data().render_post_processing = test.post_processing;
    player().screen().set_quality_level(test.quality);
    AddTestScene();
    EXPECT_EQ(text_->text(), "text from before");  // nothing happens before the start
    run_frames(1);
    EXPECT_EQ(text_->text(), test.report);
    EXPECT_TRUE(camera_->allow_hdr());
    EXPECT_TRUE(camera_->camera_data().render_post_processing);
    EXPECT_EQ(camera_->camera_data().depth_texture, DepthTextureMode::On);
    EXPECT_EQ(player().screen().quality_level(), 2);
    // A second run would read the changed settings, so the first and third reports would come out
    // different. The second case starts with the final values and could not show this.
    run_frames(3);
    EXPECT_EQ(text_->text(), test.report);  // once per start
    EXPECT_TRUE(log_texts().empty());
  }
}

TEST_F(TestSceneTest, GivesTheCameraItsDataWithDefaultsOnFirstUse) {
  // A new camera has no data object until something asks for it, so this makes sure that the
  // component's own access creates it.
  ASSERT_FALSE(camera_->has_camera_data());
  AddTestScene();
  run_frames(1);
  EXPECT_EQ(text_->text(),
            "camera.allowHDR=False\ncamera.renderPostProcessing=False\nGetQualityLevel=0\ncameraData.depthTexture=On\n");
  EXPECT_TRUE(camera_->has_camera_data());
}

// The exception does not leave run_frames() but ends up as one log line. Both fields are checked
// before the first setting is touched, so the camera, its data and the quality level keep their
// initial state.
TEST_F(TestSceneTest, AnUnsetFieldRaisesBeforeAnythingChanges) {
  struct Case {
    bool with_text;
    bool with_camera;
    bool destroy_text;
    const char* line;
  };
  const Case cases[] = {
      {false, true, false, "Unhandled exception: TestScene.text1 is not set"},
      {true, false, false, "Unhandled exception: TestScene.camera is not set"},
      {true, true, true, "Unhandled exception: TestScene.text1 is not set"},
  };
  for (const Case& test : cases) {
    Restart();
    AddTestScene(test.with_text, test.with_camera);
    // Destroyed after it was assigned: the field then counts as not set and gives the same message
    // as one that was never filled.
    if (test.destroy_text) player().scene().destroy(text_->game_object());
    run_frames(1);
    EXPECT_EQ(log_texts(), std::vector<std::string>{test.line});
    // In the destroy case text_ points to an object that is gone, so it must not be read.
    if (!test.destroy_text) {
      EXPECT_EQ(text_->text(), "text from before");
    }
    EXPECT_FALSE(camera_->allow_hdr());
    // Asks whether data exists instead of calling camera_data(), which also works on a camera
    // without data and would hide the difference.
    EXPECT_FALSE(camera_->has_camera_data());
    EXPECT_EQ(player().screen().quality_level(), 0);
  }
}

TEST_F(TestSceneTest, TheTestSceneFileRuns) {
  // Registration comes before loading, because the scene file names its components by type.
  RegisterShellComponents();
  // The fixture has already made a Main Camera; without clearing, the lookup below could find that
  // one and not the camera from the file.
  player().scene().clear();
  engine::load_scene_file(player().scene(), HALVO_SOURCE_DIR "/Assets/_Scenes/Test/TestScene.scene.json");
  run_frames(2);
  engine::GameObject* report = player().scene().find("Canvas/Report");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->get_component<Text>()->text(),
            "camera.allowHDR=False\ncamera.renderPostProcessing=False\nGetQualityLevel=0\ncameraData.depthTexture=On\n");
  EXPECT_TRUE(player().scene().find("Main Camera")->get_component<Camera>()->allow_hdr());
  EXPECT_EQ(player().screen().quality_level(), 2);
  EXPECT_TRUE(log_texts().empty());
}

TEST_F(TestSceneTest, AFieldMustReferToAnObjectOfItsKind) {
  RegisterShellComponents();
  // In the first description text1 refers to an object that has a Camera but no Text; in the
  // second, camera refers to a name that does not exist. Both fail while parsing, before a frame
  // could run.
  const char* wrong[] = {
      R"([{"name": "Cam", "components": [{"type": "Camera"}]},
          {"name": "T", "components": [{"type": "TestScene", "text1": {"ref": "Cam"}, "camera": {"ref": "Cam"}}]}])",
      R"([{"name": "Cam", "components": [{"type": "Camera"}]},
          {"name": "T", "components": [{"type": "TestScene", "camera": {"ref": "Nowhere"}}]}])",
  };
  for (const char* json : wrong) EXPECT_THROW(engine::parse_objects(json, "inline"), engine::FormatError) << json;

  // Fields that are not given stay unset until the start.
  auto roots = engine::parse_objects(R"([{"name": "T", "components": [{"type": "TestScene"}]}])", "inline");
  // ASSERT and not EXPECT, since the next line reads roots[0].
  ASSERT_EQ(roots.size(), 1u);
  const TestScene* test = roots[0]->get_component<TestScene>();
  ASSERT_NE(test, nullptr);
  EXPECT_FALSE(test->text1);
  EXPECT_FALSE(test->camera);
}

}  // namespace
