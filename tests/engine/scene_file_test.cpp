#include <gmock/gmock.h>

#include <functional>
#include <memory>
#include <string>

#include "archive_builder.h"
#include "engine/archive.h"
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

// When it wakes, records what lookups find: the object at its "path" field
// and the first live camera of the scene.
class Probe final : public engine::Component {
 public:
  static inline std::vector<std::string> seen;

  std::string_view type_name() const override { return "Probe"; }
  std::shared_ptr<engine::Component> clone() const override { return std::make_shared<Probe>(*this); }
  void load_fields(const engine::FieldSource& fields) override { path_ = fields.text("path").value_or(""); }

 protected:
  void awake() override {
    const engine::Scene& scene = engine::player().scene();
    seen.push_back(std::string(scene.find(path_) ? "object" : "no object") + ", " +
                   (scene.find_first_component<engine::Camera>() ? "camera" : "no camera"));
  }

 private:
  std::string path_;
};

TEST_F(SceneFileTest, EveryObjectExistsBeforeTheFirstWakes) {
  engine::register_component_type("Probe", [] { return std::make_shared<Probe>(); });
  const std::string scene = packaged().write("Probe.scene.json", R"([
      {"name": "First", "components": [{"type": "Probe", "path": "Later/Eye"}]},
      {"name": "Later", "children": [{"name": "Eye", "components": [{"type": "Camera"}]}]}])");
  engine::load_scene_file(player().scene(), scene);
  auto screen = engine::parse_objects(R"({"name": "Screen", "children": [
      {"name": "First", "components": [{"type": "Probe", "path": "Screen(Clone)/Later"}]},
      {"name": "Later", "components": [{"type": "Camera"}]}]})", "template");
  player().scene().destroy(*player().scene().find("Later"));
  player().scene().instantiate(*screen.front());
  EXPECT_EQ(Probe::seen, (std::vector<std::string>{"object, camera", "object, camera"}));
}

// The message of the FormatError that load raises; empty when it raises none.
std::string format_error(const std::function<void()>& load) {
  try {
    load();
  } catch (const engine::FormatError& error) {
    return error.what();
  }
  return "";
}

TEST_F(SceneFileTest, InvalidJsonIsPlacedByLineAndColumn) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "bad.json: not valid JSON at line 1, column 1: The document is empty."},
      {"{\"name\": \"A\",\n  \"active\": tru}", "bad.json: not valid JSON at line 2, column 16: Invalid value."},
      {"[\n{\"name\": \"Ä\"}\n{}]",
       "bad.json: not valid JSON at line 3, column 1: Missing a comma or ']' after an array element."},
      {"{\"name\": \"鱼\"} 1",
       "bad.json: not valid JSON at line 1, column 15: The document root must not be followed by other values."},
  };
  for (const auto& [json, message] : cases) {
    EXPECT_EQ(format_error([&] { engine::parse_objects(json, "bad.json"); }), message) << json;
  }
}

// One object whose script component's fields end in nested arrays, so that
// arrays and objects nest `levels` deep in all.
std::string nested_fields(int levels) {
  const std::string arrays(static_cast<std::size_t>(levels - 4), '[');
  return R"({"name": "A", "components": [{"type": "script", "class": "M.C", "fields": {"f": )" + arrays +
         std::string(arrays.size(), ']') + "}}]}";
}

// Objects nested through "children": 2 levels each, 1 for the innermost.
std::string nested_children(int objects) {
  std::string json;
  for (int i = 1; i < objects; ++i) json += R"({"name": "n", "children": [)";
  json += R"({"name": "leaf"})";
  for (int i = 1; i < objects; ++i) json += "]}";
  return json;
}

TEST_F(SceneFileTest, NestingIsBoundedWhileParsing) {
  EXPECT_EQ(format_error([] { engine::parse_objects(nested_fields(100), "edge.json"); }), "");
  EXPECT_EQ(format_error([] { engine::parse_objects(nested_children(50), "edge.json"); }), "");
  const std::pair<std::string, const char*> too_deep[] = {
      {nested_fields(101), "(at line 1, column 177)"},
      {nested_fields(100000), "(at line 1, column 177)"},
      {nested_children(51), "(at line 1, column 1351)"},
      {std::string(100000, '[') + std::string(100000, ']'), "(at line 1, column 101)"},
  };
  for (const auto& [json, position] : too_deep) {
    EXPECT_EQ(format_error([&] { engine::parse_objects(json, "deep.json"); }),
              std::string("deep.json: arrays and objects nest deeper than 100 levels ") + position);
  }
}

// The file that once overflowed the stack: a script component's fields
// nested 100,000 deep, as a scene file and as a template in an archive.
TEST_F(SceneFileTest, ADeepSceneFileOrTemplateIsAFormatErrorNamingTheFile) {
  const std::string scene = packaged().write("Deep.scene.json", nested_fields(100000));
  EXPECT_THAT(format_error([&] { engine::load_scene_file(player().scene(), scene); }),
              HasSubstr(scene + ": arrays and objects nest deeper than 100 levels"));
  EXPECT_TRUE(player().scene().roots().empty());

  const std::string archive = halvo::testing::ArchiveBuilder()
                                  .template_object("deep", nested_fields(100000))
                                  .write(packaged_folder() + "/deep.ab");
  std::shared_ptr<engine::AssetArchive> opened = engine::AssetArchive::open(archive);
  ASSERT_TRUE(opened);
  EXPECT_THAT(format_error([&] { opened->load("deep"); }),
              HasSubstr("deep.ab: deep.json: arrays and objects nest deeper than 100 levels"));
  EXPECT_THROW(engine::load_scene_file(player().scene(), packaged_folder() + "/none.json"), engine::IoError);
}

}  // namespace
