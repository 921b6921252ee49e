#include <gmock/gmock.h>

#include "engine/components.h"
#include "engine/player.h"
#include "engine/scene.h"
#include "player_fixture.h"

namespace {

using ::testing::HasSubstr;

class SceneFileTest : public halvo::testing::PlayerTest {};

constexpr const char* kBootScene = R"([
  {"name": "Main Camera", "components": [{"type": "Camera", "hdr": true}]},
  {"name": "Canvas",
   "transform": {"position": [0, 1, 2], "rotation": [0, 90, 0], "scale": [2, 2, 2]},
   "rect": {"width": 1920, "height": 1080},
   "components": [{"type": "Canvas", "camera": {"ref": "Main Camera"}}],
   "children": [
     {"name": "Background", "active": false, "components": [{"type": "Image"}]},
     {"name": "Label", "components": [{"type": "Text", "text": "héllo"}]}
   ]}
])";

TEST_F(SceneFileTest, LoadsObjectsTransformsRectsComponentsChildrenAndReferences) {
  std::string path = packaged().write("Boot.scene.json", kBootScene);
  engine::load_scene_file(player().scene(), path);
  engine::Scene& scene = player().scene();

  engine::GameObject* camera_object = scene.find("Main Camera");
  ASSERT_NE(camera_object, nullptr);
  auto* camera = camera_object->get_component<engine::Camera>();
  ASSERT_NE(camera, nullptr);
  EXPECT_TRUE(camera->allow_hdr());
  EXPECT_FALSE(camera->has_camera_data());

  engine::GameObject* canvas = scene.find("Canvas");
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(canvas->transform().local_position(), glm::vec3(0, 1, 2));
  EXPECT_NEAR(canvas->transform().local_euler_angles().y, 90.0f, 1e-3f);
  EXPECT_EQ(canvas->transform().local_scale(), glm::vec3(2));
  EXPECT_EQ(canvas->get_component<engine::RectTransform>()->width(), 1920);
  EXPECT_EQ(canvas->get_component<engine::RectTransform>()->height(), 1080);
  EXPECT_EQ(canvas->get_component<engine::Canvas>()->world_camera().get(), camera);

  engine::GameObject* background = scene.find("Canvas/Background");
  ASSERT_NE(background, nullptr);
  EXPECT_FALSE(background->active_self());
  EXPECT_NE(background->get_component<engine::Image>(), nullptr);
  EXPECT_EQ(scene.find("Canvas/Label")->get_component<engine::Text>()->text(), "héllo");
  EXPECT_TRUE(scene.find("Canvas/Label")->live());
}

TEST_F(SceneFileTest, ReferencesResolveToObjectsDefinedLaterInTheFile) {
  auto roots = engine::parse_objects(R"({"name": "Root", "children": [
      {"name": "UIRoot", "components": [{"type": "Canvas", "camera": {"ref": "Root/Cameras/Eye"}}]},
      {"name": "Cameras", "children": [{"name": "Eye", "components": [{"type": "Camera"}]}]}]})",
                                     "template");
  ASSERT_EQ(roots.size(), 1u);
  engine::GameObject* eye = roots[0]->find_path("Cameras/Eye");
  ASSERT_NE(eye, nullptr);
  EXPECT_EQ(roots[0]->find_child("UIRoot")->get_component<engine::Canvas>()->world_camera().get(),
            eye->get_component<engine::Camera>());
  EXPECT_FALSE(roots[0]->live());
}

TEST_F(SceneFileTest, CameraDataComesFromTheFileWhenGiven) {
  auto roots = engine::parse_objects(
      R"({"name": "C", "components": [{"type": "Camera", "postProcessing": true, "depthTexture": "Off"}]})", "x");
  auto* camera = roots[0]->get_component<engine::Camera>();
  ASSERT_TRUE(camera->has_camera_data());
  EXPECT_TRUE(camera->camera_data().render_post_processing);
  EXPECT_EQ(camera->camera_data().depth_texture, engine::DepthTextureMode::Off);
}

TEST_F(SceneFileTest, BadFilesRaiseAFormatErrorThatSaysWhatIsWrong) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "not valid JSON"},
      {"{\"name\": \"A\",", "not valid JSON"},
      {"42", "must be a JSON object"},
      {"{}", "needs a text \"name\""},
      {R"({"name": 3})", "needs a text \"name\""},
      {R"({"name": "A", "active": "yes"})", "A: \"active\" must be true or false"},
      {R"({"name": "A", "colour": 1})", "A: unknown key \"colour\""},
      {R"({"name": "A", "transform": {"position": [1, 2]}})", "\"position\" must be an array of 3 numbers"},
      {R"({"name": "A", "transform": {"spin": [1, 2, 3]}})", "unknown transform key \"spin\""},
      {R"({"name": "A", "rect": {"width": 3}})", "\"rect\" needs a number \"height\""},
      {R"({"name": "A", "components": [{"hdr": true}]})", "a component needs a text \"type\""},
      {R"({"name": "A", "components": [{"type": "Teleporter"}]})", "unknown component type \"Teleporter\""},
      {R"({"name": "A", "components": [{"type": "Text", "text": 5}]})", "A (Text): \"text\" must be a text"},
      {R"({"name": "A", "components": [{"type": "Canvas", "camera": {"ref": "Nowhere"}}]})",
       "A (Canvas): the canvas camera names no object with a camera"},
      {R"({"name": "A", "components": [{"type": "Canvas", "camera": "A"}]})", "\"camera\" must be {\"ref\": \"Path\"}"},
      {R"({"name": "A", "components": [{"type": "Camera", "depthTexture": "Maybe"}]})", "unknown depthTexture"},
      {R"({"name": "A", "children": [{"name": "B", "children": {}}]})", "A/B: \"children\" must be an array"},
  };
  for (const auto& [json, message] : cases) {
    try {
      engine::parse_objects(json, "bad.json");
      ADD_FAILURE() << "accepted: " << json;
    } catch (const engine::FormatError& error) {
      EXPECT_THAT(error.what(), HasSubstr("bad.json: ")) << json;
      EXPECT_THAT(error.what(), HasSubstr(message)) << json;
    }
  }
}

TEST_F(SceneFileTest, DeepNestingIsRefusedAndAMissingFileRaisesAnIoError) {
  std::string deep;
  for (int i = 0; i < 500; ++i) deep += R"({"name": "n", "children": [)";
  deep += R"({"name": "leaf"})";
  for (int i = 0; i < 500; ++i) deep += "]}";
  EXPECT_THROW(engine::parse_objects(deep, "deep"), engine::FormatError);
  EXPECT_THROW(engine::load_scene_file(player().scene(), packaged_folder() + "/none.json"), engine::IoError);
  EXPECT_TRUE(player().scene().roots().empty());
}

}  // namespace
