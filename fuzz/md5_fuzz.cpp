// The MD5 manifest's read path (byte-order marks, JSON, records) over any
// bytes: it either gives a manifest (or none for empty text) or raises
// engine::FormatError; anything else escapes and stops the fuzzer. A manifest
// read is then merged into itself, which walks the index over what was read.
#include <cstddef>
#include <cstdint>

#include "MD5InfoData.h"
#include "MD5Json.h"
#include "engine/bytes.h"
#include "engine/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::shared_ptr<MD5InfoData> manifest;
  try {
    manifest = MD5Json::ReadManifest(engine::Bytes(data, data + size));
  } catch (const engine::FormatError&) {
    return 0;
  }
  if (!manifest) return 0;
  const FileMd5PathList entries = manifest->md5Info;
  for (const auto& record : entries) {
    if (manifest->Contains(record->name) == nullptr) __builtin_trap();
    manifest->AddData(record);
  }
  if (manifest->md5Info.size() != entries.size()) __builtin_trap();
  return 0;
}
