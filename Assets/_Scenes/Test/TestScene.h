#pragma once
// The test scene's component: on start it reports a camera's rendering
// settings and the quality level into a text element, each before changing
// it, then switches the camera's depth texture on and reports that too.

#include "engine/components.h"
#include "engine/scene.h"

class TestScene final : public engine::Component {
 public:
  engine::Ref<engine::Text> text1;
  engine::Ref<engine::Camera> camera;

  std::string_view type_name() const override { return "TestScene"; }
  std::shared_ptr<engine::Component> clone() const override;
  // "text1" and "camera" are {"ref": "Path/To/Object"} of objects that carry a
  // text element and a camera.
  void load_fields(const engine::FieldSource& fields) override;

 protected:
  void start() override;
};
