// The MD5 manifest's read path (byte-order marks, JSON, records) over any
// bytes: it either gives a manifest (or none for empty text) or raises
// engine::FormatError; anything else escapes and stops the fuzzer.
#include <cstddef>
#include "engine/bytes.h"
#include <cstdint>
#include <vector>

#include "MD5Json.h"
#include "engine/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    MD5Json::ReadManifest(MD5Json::DecodeText(engine::Bytes(data, data + size)));
  } catch (const engine::FormatError&) {
  }
  return 0;
}
