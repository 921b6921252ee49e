// The metadata hand-over of any bytes in any mode: a result code, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the mode (0, 1, or an unknown one), the rest is the image.
  const auto mode = static_cast<engine::ImageMode>(data[0] % 3);
  engine::MetadataRegistry registry;
  const std::span<const std::uint8_t> image(data + 1, size - 1);
  const engine::MetadataResult first = registry.load(image, mode);
  const engine::MetadataResult second = registry.load(image, mode);
  // A second image of an assembly that was taken is always refused.
  if (first == engine::MetadataResult::OK && second != engine::MetadataResult::AlreadyLoaded) std::abort();
  if (static_cast<int>(first) < 0 || static_cast<int>(first) > 10) std::abort();
  return 0;
}
