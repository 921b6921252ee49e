#include "TestScene.h"

#include <string>

#include "engine/errors.h"
#include "engine/player.h"
#include "engine/screen.h"
#include "engine/text.h"

namespace {

template <class T>
T& Required(const engine::Ref<T>& field, const char* name) {
  T* target = field.get();
  if (!target) throw engine::NullReferenceError(std::string("TestScene.") + name + " is not set");
  return *target;
}

}  // namespace

std::shared_ptr<engine::Component> TestScene::clone() const {
  auto copy = std::make_shared<TestScene>();
  copy->text1 = text1;
  copy->camera = camera;
  return copy;
}

void TestScene::load_fields(const engine::FieldSource& fields) {
  text1 = engine::component_field<engine::Text>(fields, "TestScene", "text1", "Text");
  camera = engine::component_field<engine::Camera>(fields, "TestScene", "camera", "Camera");
}

void TestScene::start() {
  engine::Text& text = Required(text1, "text1");
  engine::Camera& target = Required(camera, "camera");
  engine::Screen& quality = engine::player().screen();
  auto append = [&](const std::string& part) { text.set_text(text.text() + part); };

  text.set_text(std::string("camera.allowHDR=") + engine::bool_text(target.allow_hdr()) + "\n");
  target.set_allow_hdr(true);
  engine::CameraData& data = target.camera_data();
  append(std::string("camera.renderPostProcessing=") + engine::bool_text(data.render_post_processing) + "\n");
  data.render_post_processing = true;
  append("GetQualityLevel=" + std::to_string(quality.quality_level()) + "\n");
  quality.set_quality_level(2);
  data.depth_texture = engine::DepthTextureMode::On;
  append("cameraData.depthTexture=" + std::string(engine::depth_texture_mode_name(data.depth_texture)) + "\n");
}
