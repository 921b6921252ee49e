#pragma once
// Assets: templates (object trees outside the scene), text assets, sprites
// and 2D textures. Every asset is an Object, so a Ref tells a destroyed one
// from a live one, and its printed form is "name (Kind)".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "engine/bytes.h"
#include "engine/rect.h"
#include "engine/scene.h"

namespace engine {

class Asset : public Object {
 public:
  explicit Asset(std::string name) : name_(std::move(name)) {}

  std::string object_name() const override { return name_; }
  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }

  // A new asset of the same kind named name + "(Clone)".
  virtual std::shared_ptr<Asset> copy() const = 0;
  // Destroyed assets read as absent through every Ref.
  void destroy() { mark_destroyed(); }

 private:
  std::string name_;
};

class TextAsset final : public Asset {
 public:
  TextAsset(std::string name, engine::Bytes bytes) : Asset(std::move(name)), bytes_(std::move(bytes)) {}

  std::string_view kind_name() const override { return "TextAsset"; }
  std::shared_ptr<Asset> copy() const override;

  const engine::Bytes& bytes() const { return bytes_; }
  // The bytes as UTF-8, a leading byte-order mark dropped.
  std::string text() const;

 private:
  engine::Bytes bytes_;
};

class Texture2D final : public Asset {
 public:
  // RGBA, 8 bits a channel, rows from the top.
  Texture2D(std::string name, int width, int height, engine::Bytes pixels);
  // Checks a PNG's signature, header (at most kMaxPixels) and chunks with
  // their CRCs, else raises FormatError; the pixels are decoded when first
  // asked for, which raises FormatError naming the texture when they do not
  // decode. Nothing in a headless player draws, so most are never decoded.
  static constexpr std::uint64_t kMaxPixels = 64ull * 1024 * 1024;
  static std::shared_ptr<Texture2D> from_png(std::string name, engine::Bytes png);

  std::string_view kind_name() const override { return "Texture2D"; }
  engine::Bytes to_png() const;
  // Shares the pixels (decoded or not): they never change.
  std::shared_ptr<Asset> copy() const override;

  int width() const { return width_; }
  int height() const { return height_; }
  // Any thread.
  const engine::Bytes& pixels() const;

 private:
  class Pixels;
  Texture2D(std::string name, int width, int height, std::shared_ptr<Pixels> pixels);

  int width_;
  int height_;
  std::shared_ptr<Pixels> pixels_;
};

class Sprite final : public Asset {
 public:
  // A rectangle of the texture in pixels, of positive size and inside it
  // (else ArgumentOutOfRangeError), and a pivot as fractions of the rectangle.
  // The sprite takes the texture's name.
  static std::shared_ptr<Sprite> create(std::shared_ptr<Texture2D> texture, Rect rect, glm::vec2 pivot);

  std::string_view kind_name() const override { return "Sprite"; }
  std::shared_ptr<Asset> copy() const override;

  const std::shared_ptr<Texture2D>& texture() const { return texture_; }
  Rect rect() const { return rect_; }
  glm::vec2 pivot() const { return pivot_; }

 private:
  Sprite(std::string name, std::shared_ptr<Texture2D> texture, Rect rect, glm::vec2 pivot);

  std::shared_ptr<Texture2D> texture_;
  Rect rect_;
  glm::vec2 pivot_;
};

// A copy of any asset: a template (a GameObject outside the scene, or one in
// it) becomes a new live object at the scene's root; other assets copy().
std::shared_ptr<Object> instantiate(const Object& original);

}  // namespace engine
