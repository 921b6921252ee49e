#pragma once
// The engine's own component kinds.

#include <memory>
#include <optional>
#include <string>

#include "engine/scene.h"

namespace engine {

class Sprite;

// Depth-texture option of a camera's render-pipeline data.
enum class DepthTextureMode { Off = 0, On = 1, UsePipelineSettings = 2 };
std::string_view depth_texture_mode_name(DepthTextureMode mode);  // "Off", "On", "UsePipelineSettings"
std::optional<DepthTextureMode> parse_depth_texture_mode(std::string_view name);

// The render pipeline's per-camera data.
struct CameraData {
  bool render_post_processing = false;
  DepthTextureMode depth_texture = DepthTextureMode::UsePipelineSettings;
};

// Scene-file fields: "hdr" (bool), "postProcessing" (bool) and
// "depthTexture" ("Off", "On", "UsePipelineSettings"); either of the last two
// gives the camera its data.
class Camera final : public Component {
 public:
  std::string_view type_name() const override { return "Camera"; }
  std::shared_ptr<Component> clone() const override;
  void load_fields(const FieldSource& fields) override;

  bool allow_hdr() const { return allow_hdr_; }
  void set_allow_hdr(bool allow) { allow_hdr_ = allow; }
  bool has_camera_data() const { return data_.has_value(); }
  // Given to the camera with its defaults on first access.
  CameraData& camera_data();

 private:
  bool allow_hdr_ = false;
  std::optional<CameraData> data_;
};

// Scene-file field: "camera": {"ref": "Path"}, an object with a camera.
class Canvas final : public Component {
 public:
  std::string_view type_name() const override { return "Canvas"; }
  std::shared_ptr<Component> clone() const override;
  void load_fields(const FieldSource& fields) override;

  Ref<Camera> world_camera() const { return world_camera_; }
  void set_world_camera(Ref<Camera> camera) { world_camera_ = std::move(camera); }

 private:
  Ref<Camera> world_camera_;
};

// The layout rectangle of a user-interface object. Scene-file fields:
// "width", "height" (also given by an object's "rect").
class RectTransform final : public Component {
 public:
  std::string_view type_name() const override { return "RectTransform"; }
  std::shared_ptr<Component> clone() const override;
  void load_fields(const FieldSource& fields) override;

  float width() const { return width_; }
  float height() const { return height_; }
  void set_size(float width, float height) {
    width_ = width;
    height_ = height;
  }

 private:
  float width_ = 100.0f;
  float height_ = 100.0f;
};

class Image final : public Component {
 public:
  std::string_view type_name() const override { return "Image"; }
  std::shared_ptr<Component> clone() const override;

  // Null when unset or when the sprite has been destroyed.
  std::shared_ptr<Sprite> sprite() const;
  void set_sprite(std::shared_ptr<Sprite> sprite) { sprite_ = std::move(sprite); }

 private:
  std::shared_ptr<Sprite> sprite_;
};

// Scene-file field: "text".
class Text final : public Component {
 public:
  std::string_view type_name() const override { return "Text"; }
  std::shared_ptr<Component> clone() const override;
  void load_fields(const FieldSource& fields) override;

  const std::string& text() const { return text_; }
  void set_text(std::string text) { text_ = std::move(text); }

 private:
  std::string text_;
};

// Registers the kinds above with the scene-file reader; done by the reader
// itself before its first use.
void register_engine_components();

}  // namespace engine
