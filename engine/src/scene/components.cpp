/*
 * Defines the built-in component kinds: how each is copied, how it loads its fields and under
 * which name it is registered. Loading changes only what the source provides, so an absent field
 * keeps its current value. Names or references that cannot be resolved throw FormatError. The
 * registration at the end is run once by make_component().
 */
#include "engine/components.h"

#include <array>
#include <utility>

#include "engine/assets.h"

namespace engine {

namespace {

// Both name conversions search this one table, so a new mode needs an entry here to be read and
// written by name.
constexpr std::array<std::pair<DepthTextureMode, std::string_view>, 3> kDepthTextureNames{{
    {DepthTextureMode::Off, "Off"},
    {DepthTextureMode::On, "On"},
    {DepthTextureMode::UsePipelineSettings, "UsePipelineSettings"},
}};

template <class T>
void register_kind() {
  // A temporary instance is built just to ask for its type name, so every kind needs a default
  // constructor.
  register_component_type(std::string(T().type_name()), [] { return std::make_shared<T>(); });
}

}  // namespace

std::string_view depth_texture_mode_name(DepthTextureMode mode) {
  for (const auto& [known, name] : kDepthTextureNames) {
    if (known == mode) return name;
  }
  // A value outside the table falls back to the pipeline settings, whereas parsing an unknown name
  // gives nullopt and leaves the decision to the caller.
  return "UsePipelineSettings";
}

std::optional<DepthTextureMode> parse_depth_texture_mode(std::string_view name) {
  for (const auto& [mode, known] : kDepthTextureNames) {
    if (known == name) return mode;
  }
  return std::nullopt;
}

// Copies the fields through the copy constructor. GameObject::clone_detached() then sets the
// enabled state and attaches the result, which must have no owner yet. The other kinds clone the
// same way.
std::shared_ptr<Component> Camera::clone() const { return std::make_shared<Camera>(*this); }

void Camera::load_fields(const FieldSource& fields) {
  if (std::optional<bool> hdr = fields.boolean("hdr")) allow_hdr_ = *hdr;
  if (std::optional<bool> post = fields.boolean("postProcessing")) camera_data().render_post_processing = *post;
  if (std::optional<std::string> depth = fields.text("depthTexture")) {
    std::optional<DepthTextureMode> mode = parse_depth_texture_mode(*depth);
    // Thrown before camera_data() is called, so a bad name creates no camera data by itself;
    // fields read earlier stay applied.
    if (!mode) throw FormatError("unknown depthTexture \"" + *depth + "\"");
    camera_data().depth_texture = *mode;
  }
}

// Creates the optional data on first use, so a camera that loads neither of its fields stays
// without it.
CameraData& Camera::camera_data() {
  if (!data_) data_.emplace();
  return *data_;
}

std::shared_ptr<Component> Canvas::clone() const { return std::make_shared<Canvas>(*this); }

void Canvas::load_fields(const FieldSource& fields) {
  // An absent camera is fine and keeps the current one. A camera field that is present must lead
  // to an object with a Camera, or loading fails.
  if (!fields.has("camera")) return;
  GameObject* object = fields.object("camera");
  Camera* camera = object ? object->get_component<Camera>() : nullptr;
  if (!camera) throw FormatError("the canvas camera names no object with a camera");
  world_camera_ = Ref<Camera>(camera);
}

std::shared_ptr<Component> RectTransform::clone() const { return std::make_shared<RectTransform>(*this); }

// Width and height are independent, so a source may give just one. The doubles are narrowed to
// float.
void RectTransform::load_fields(const FieldSource& fields) {
  if (std::optional<double> width = fields.number("width")) width_ = static_cast<float>(*width);
  if (std::optional<double> height = fields.number("height")) height_ = static_cast<float>(*height);
}

std::shared_ptr<Component> Image::clone() const { return std::make_shared<Image>(*this); }

// A destroyed sprite reads as null even though the image still holds its pointer, so callers need
// only a null check.
std::shared_ptr<Sprite> Image::sprite() const { return sprite_ && !sprite_->destroyed() ? sprite_ : nullptr; }

std::shared_ptr<Component> Text::clone() const { return std::make_shared<Text>(*this); }

void Text::load_fields(const FieldSource& fields) {
  if (std::optional<std::string> text = fields.text("text")) text_ = std::move(*text);
}

// A built-in kind missing from this list cannot be made by name unless it is registered elsewhere.
void register_engine_components() {
  register_kind<Camera>();
  register_kind<Canvas>();
  register_kind<RectTransform>();
  register_kind<Image>();
  register_kind<Text>();
}

}  // namespace engine
