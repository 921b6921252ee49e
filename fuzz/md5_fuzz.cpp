// The MD5 manifest's read path (byte-order marks, decoding, JSON, records)
// over any bytes: it either gives a manifest (or none for empty text) or
// raises engine::FormatError; anything else escapes and stops the fuzzer.
// The bytes are read whole and again a few at a time, and both reads must
// end alike, whatever the pieces cut. A manifest read is then merged into
// itself, which walks the index over what was read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "MD5InfoData.h"
#include "MD5Json.h"
#include "engine/errors.h"

namespace {

struct Outcome {
  std::shared_ptr<MD5InfoData> manifest;
  std::string failure;
};

Outcome Read(const std::uint8_t* data, std::size_t size, std::size_t piece) {
  std::size_t at = 0;
  const MD5Json::ByteSource source = [&](std::uint8_t* into, std::size_t most) {
    const std::size_t count = std::min({most, piece, size - at});
    if (count > 0) std::memcpy(into, data + at, count);
    at += count;
    return count;
  };
  try {
    return {MD5Json::ReadManifest(source), {}};
  } catch (const engine::FormatError& error) {
    return {nullptr, error.what()};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Outcome whole = Read(data, size, size);
  // Pieces of 1 to 7 bytes, chosen by the input so that each size is tried.
  const Outcome pieces = Read(data, size, size == 0 ? 1 : data[size - 1] % 7 + 1);
  if (whole.failure != pieces.failure || (whole.manifest == nullptr) != (pieces.manifest == nullptr)) {
    __builtin_trap();
  }
  if (!whole.manifest) return 0;
  if (!(*whole.manifest == *pieces.manifest)) __builtin_trap();
  const std::shared_ptr<MD5InfoData>& manifest = whole.manifest;
  const FileMd5PathList entries = manifest->md5Info;
  for (const auto& record : entries) {
    if (manifest->Contains(record->name) == nullptr) __builtin_trap();
    manifest->AddData(record);
  }
  if (manifest->md5Info.size() != entries.size()) __builtin_trap();
  return 0;
}
