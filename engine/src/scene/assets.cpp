/*
 * Implements text, texture and sprite assets and the copying of objects. A texture made from a PNG
 * is checked at once but inflated only when its pixels are first asked for; it and its copies
 * share one Pixels object, so a single decode serves them all. Sprites refer to a shared texture
 * and cut a rectangle out of it. instantiate() sends game objects to the player's scene and lets
 * other assets copy themselves.
 */
#include "engine/assets.h"

#include <png.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "../archive/crc32.h"
#include "engine/bytes.h"
#include "engine/player.h"

namespace engine {

namespace {

// Copying a copy adds the suffix again: "a(Clone)" becomes "a(Clone)(Clone)".
std::string copy_name(const Asset& asset) { return asset.name() + "(Clone)"; }

FormatError no_valid_png(const std::string& name, std::string_view reason) {
  return FormatError("\"" + name + "\" is no valid PNG: " + std::string(reason));
}

// Reads the signature and every chunk before the image data; libpng checks
// the header's fields. The caller frees the image, which libpng's error
// handler points at, so it stays in the caller's place.
void begin_png(const std::string& name, const engine::Bytes& png, png_image& image) {
  // libpng's simplified interface requires a zeroed structure with the version filled in before
  // reading begins.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) throw no_valid_png(name, image.message);
}

// Each byte is widened before its shift, as a plain int could overflow at 24 bits. The bytes 00 00
// 01 02 give 258.
std::uint32_t big_endian_32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// Walks the chunks after the signature up to IEND: each must fit in the file
// and match its CRC (libpng has checked those before the image data). This
// catches a cut or damaged file without inflating the pixels.
void check_chunks(const std::string& name, const engine::Bytes& png) {
  constexpr std::size_t kSignatureBytes = 8;
  constexpr std::size_t kChunkFrameBytes = 12;  // length, type, CRC
  constexpr std::uint32_t kMaxChunkBytes = 0x7FFFFFFF;
  // A first chunk with 13 data bytes starts at 8, has its type at 12 and its CRC at 25, and the
  // next chunk starts at 8 + 12 + 13 = 33. Every round advances by at least 12 bytes, so the walk
  // ends at IEND or at the end of the file. Bytes after IEND are not looked at.
  for (std::size_t at = kSignatureBytes;;) {
    if (png.size() < at + kChunkFrameBytes) throw no_valid_png(name, "it is cut off");
    const std::uint32_t length = big_endian_32(&png[at]);
    const std::uint8_t* type = &png[at + 4];
    // The check above proves that the subtraction cannot wrap. Comparing what is left with the
    // length avoids a sum that could overflow where std::size_t has 32 bits.
    if (length > kMaxChunkBytes || png.size() - at - kChunkFrameBytes < length) {
      throw no_valid_png(name, "it is cut off");
    }
    const std::string type_name(reinterpret_cast<const char*>(type), 4);
    // The CRC covers the 4 type bytes and the data but not the length field, and is stored right
    // after the data.
    if (crc32_update(0, {type, length + 4}) != big_endian_32(type + 4 + length)) {
      throw no_valid_png(name, "the " + type_name + " chunk does not match its CRC");
    }
    if (type_name == "IEND") return;
    at += kChunkFrameBytes + length;
  }
}

engine::Bytes decode_png(const std::string& name, const engine::Bytes& png) {
  png_image image;
  begin_png(name, png, image);
  // Set after the header is read, which fills in the file's own format. RGBA makes libpng expand
  // palettes, grey and missing alpha to 4 bytes a pixel, and PNG_IMAGE_SIZE depends on it.
  image.format = PNG_FORMAT_RGBA;
  engine::Bytes pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    throw no_valid_png(name, message);
  }
  return pixels;
}

}  // namespace

std::shared_ptr<Asset> TextAsset::copy() const { return std::make_shared<TextAsset>(copy_name(*this), bytes_); }

// A UTF-8 byte order mark is left out of the returned text only; the stored bytes keep it.
std::string TextAsset::text() const {
  std::string_view text(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return std::string(text);
}

// The pixels of a texture and of its copies: given, or decoded from the PNG
// by the first thread that asks for them.
class Texture2D::Pixels {
 public:
  explicit Pixels(engine::Bytes rgba) : rgba_(std::move(rgba)), decoded_(true) {}
  Pixels(std::string name, engine::Bytes png) : name_(std::move(name)), png_(std::move(png)) {}

  // A decode that fails is tried again at the next call, and fails alike.
  const engine::Bytes& get() {
    // The acquire load pairs with the release store below, so a thread that sees true also sees
    // the finished pixels and skips the lock. The second test, under the lock, keeps threads that
    // waited from decoding again. After that rgba_ no longer changes, so the returned reference
    // can be read without the lock.
    if (!decoded_.load(std::memory_order_acquire)) {
      std::lock_guard lock(mutex_);
      if (!decoded_.load(std::memory_order_relaxed)) {
        rgba_ = decode_png(name_, png_);
        // Frees the compressed bytes once they are no longer needed. If decoding throws, this line
        // is not reached and png_ stays for the next try.
        png_ = engine::Bytes();
        decoded_.store(true, std::memory_order_release);
      }
    }
    return rgba_;
  }

 private:
  std::string name_;
  engine::Bytes png_;
  engine::Bytes rgba_;
  std::mutex mutex_;
  // Starts out false for the PNG constructor; the one that takes finished pixels sets it to true,
  // so get() never tries to decode an empty PNG.
  std::atomic<bool> decoded_{false};
};

Texture2D::Texture2D(std::string name, int width, int height, engine::Bytes pixels)
    : Asset(std::move(name)), width_(width), height_(height) {
  // The sign tests come first, so that no negative size is cast. The cast makes the product
  // std::size_t instead of int: 2 by 3 pixels need exactly 24 bytes.
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * height * 4) {
    throw ArgumentOutOfRangeError("a texture needs a positive size and 4 bytes a pixel");
  }
  pixels_ = std::make_shared<Pixels>(std::move(pixels));
}

Texture2D::Texture2D(std::string name, int width, int height, std::shared_ptr<Pixels> pixels)
    : Asset(std::move(name)), width_(width), height_(height), pixels_(std::move(pixels)) {}

// The size limit is applied to the header alone, before the chunk walk and long before pixel
// memory is allocated. The walk makes a damaged file fail here instead of at the first pixels()
// call.
std::shared_ptr<Texture2D> Texture2D::from_png(std::string name, engine::Bytes png) {
  png_image image;
  begin_png(name, png, image);
  const png_uint_32 width = image.width;
  const png_uint_32 height = image.height;
  png_image_free(&image);
  // Widened to 64 bits because the product of two 32-bit sizes may not fit in 32.
  if (static_cast<std::uint64_t>(width) * height > kMaxPixels) {
    throw FormatError("\"" + name + "\" is too large a texture");
  }
  check_chunks(name, png);
  // The name is copied here, since the texture takes the original below and Pixels needs its own
  // for decode errors.
  auto pixels = std::make_shared<Pixels>(name, std::move(png));
  return std::shared_ptr<Texture2D>(
      new Texture2D(std::move(name), static_cast<int>(width), static_cast<int>(height), std::move(pixels)));
}

const engine::Bytes& Texture2D::pixels() const { return pixels_->get(); }

engine::Bytes Texture2D::to_png() const {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width_);
  image.height = static_cast<png_uint_32>(height_);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  const engine::Bytes& pixels = this->pixels();
  // The first call only measures the output. The second writes it and sets size to the bytes
  // really used, to which the buffer is then cut. A row stride of 0 means tightly packed rows.
  if (!png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr)) {
    throw FormatError("\"" + name() + "\" cannot be written as PNG: " + image.message);
  }
  engine::Bytes png(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr)) {
    throw FormatError("\"" + name() + "\" cannot be written as PNG: " + image.message);
  }
  png.resize(size);
  return png;
}

// Only the name is new. The copy shares Pixels, so it costs no pixel memory and profits from a
// decode by either texture.
std::shared_ptr<Asset> Texture2D::copy() const {
  return std::shared_ptr<Texture2D>(new Texture2D(copy_name(*this), width_, height_, pixels_));
}

Sprite::Sprite(std::string name, std::shared_ptr<Texture2D> texture, Rect rect, glm::vec2 pivot)
    : Asset(std::move(name)), texture_(std::move(texture)), rect_(rect), pivot_(pivot) {}

std::shared_ptr<Sprite> Sprite::create(std::shared_ptr<Texture2D> texture, Rect rect, glm::vec2 pivot) {
  if (!texture || texture->destroyed()) throw NullReferenceError("a sprite needs a texture");
  // Touching the edge is allowed: in a texture 64 wide, x 56 with width 8 ends at 64 and passes,
  // while x 60 ends at 68 and fails. A NaN makes its comparison false and is refused as well.
  bool inside = rect.x >= 0 && rect.y >= 0 && rect.width > 0 && rect.height > 0 &&
                rect.x + rect.width <= static_cast<float>(texture->width()) &&
                rect.y + rect.height <= static_cast<float>(texture->height());
  if (!inside) throw ArgumentOutOfRangeError("the sprite rectangle lies outside the texture \"" + texture->name() + "\"");
  if (!std::isfinite(pivot.x) || !std::isfinite(pivot.y)) throw ArgumentOutOfRangeError("the sprite pivot is not finite");
  // Copied out first, because the texture pointer is moved away in the next call.
  std::string name = texture->name();
  return std::shared_ptr<Sprite>(new Sprite(std::move(name), std::move(texture), rect, pivot));
}

std::shared_ptr<Asset> Sprite::copy() const {
  return std::shared_ptr<Sprite>(new Sprite(copy_name(*this), texture_, rect_, pivot_));
}

// Accepts game objects and assets. Anything else, such as a lone component, is refused by the last
// throw.
std::shared_ptr<Object> instantiate(const Object& original) {
  if (original.destroyed()) throw NullReferenceError("the object to copy has been destroyed");
  if (const auto* object = dynamic_cast<const GameObject*>(&original)) {
    return player().scene().instantiate(*object).shared_from_this();
  }
  if (const auto* asset = dynamic_cast<const Asset*>(&original)) return asset->copy();
  throw NotSupportedError("a " + std::string(original.kind_name()) + " cannot be copied on its own");
}

}  // namespace engine
