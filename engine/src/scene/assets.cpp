#include "engine/assets.h"
#include "engine/bytes.h"

#include <png.h>

#include <cmath>
#include <cstring>

#include "engine/player.h"

namespace engine {

namespace {

std::string copy_name(const Asset& asset) { return asset.name() + "(Clone)"; }

}  // namespace

std::shared_ptr<Asset> TextAsset::copy() const { return std::make_shared<TextAsset>(copy_name(*this), bytes_); }

std::string TextAsset::text() const {
  std::string_view text(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return std::string(text);
}

Texture2D::Texture2D(std::string name, int width, int height, engine::Bytes pixels)
    : Asset(std::move(name)), width_(width), height_(height), pixels_(std::move(pixels)) {
  if (width <= 0 || height <= 0 || pixels_.size() != static_cast<std::size_t>(width) * height * 4) {
    throw ArgumentOutOfRangeError("a texture needs a positive size and 4 bytes a pixel");
  }
}

std::shared_ptr<Texture2D> Texture2D::from_png(std::string name, const engine::Bytes& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    throw FormatError("\"" + name + "\" is no valid PNG: " + image.message);
  }
  if (static_cast<std::uint64_t>(image.width) * image.height > kMaxPixels) {
    png_image_free(&image);
    throw FormatError("\"" + name + "\" is too large a texture");
  }
  image.format = PNG_FORMAT_RGBA;
  engine::Bytes pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    throw FormatError("\"" + name + "\" is no valid PNG: " + message);
  }
  return std::make_shared<Texture2D>(std::move(name), static_cast<int>(image.width), static_cast<int>(image.height),
                                     std::move(pixels));
}

engine::Bytes Texture2D::to_png() const {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width_);
  image.height = static_cast<png_uint_32>(height_);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(image, size, 0, pixels_.data(), 0, nullptr)) {
    throw FormatError("\"" + name() + "\" cannot be written as PNG: " + image.message);
  }
  engine::Bytes png(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, pixels_.data(), 0, nullptr)) {
    throw FormatError("\"" + name() + "\" cannot be written as PNG: " + image.message);
  }
  png.resize(size);
  return png;
}

std::shared_ptr<Asset> Texture2D::copy() const {
  return std::make_shared<Texture2D>(copy_name(*this), width_, height_, pixels_);
}

Sprite::Sprite(std::string name, std::shared_ptr<Texture2D> texture, Rect rect, glm::vec2 pivot)
    : Asset(std::move(name)), texture_(std::move(texture)), rect_(rect), pivot_(pivot) {}

std::shared_ptr<Sprite> Sprite::create(std::shared_ptr<Texture2D> texture, Rect rect, glm::vec2 pivot) {
  if (!texture || texture->destroyed()) throw NullReferenceError("a sprite needs a texture");
  bool inside = rect.x >= 0 && rect.y >= 0 && rect.width > 0 && rect.height > 0 &&
                rect.x + rect.width <= static_cast<float>(texture->width()) &&
                rect.y + rect.height <= static_cast<float>(texture->height());
  if (!inside) throw ArgumentOutOfRangeError("the sprite rectangle lies outside the texture \"" + texture->name() + "\"");
  if (!std::isfinite(pivot.x) || !std::isfinite(pivot.y)) throw ArgumentOutOfRangeError("the sprite pivot is not finite");
  std::string name = texture->name();
  return std::shared_ptr<Sprite>(new Sprite(std::move(name), std::move(texture), rect, pivot));
}

std::shared_ptr<Asset> Sprite::copy() const {
  return std::shared_ptr<Sprite>(new Sprite(copy_name(*this), texture_, rect_, pivot_));
}

std::shared_ptr<Object> instantiate(const Object& original) {
  if (original.destroyed()) throw NullReferenceError("the object to copy has been destroyed");
  if (const auto* object = dynamic_cast<const GameObject*>(&original)) {
    return player().scene().instantiate(*object).shared_from_this();
  }
  if (const auto* asset = dynamic_cast<const Asset*>(&original)) return asset->copy();
  throw NotSupportedError("a " + std::string(original.kind_name()) + " cannot be copied on its own");
}

}  // namespace engine
