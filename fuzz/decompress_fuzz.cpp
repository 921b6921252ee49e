// Decompress of any bytes: an inflated array or a FormatError, nothing else.
#include <cstddef>
#include "engine/bytes.h"
#include <cstdint>
#include <vector>

#include "LoadDll.h"
#include "engine/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const engine::Bytes bytes(data, data + size);
  try {
    LoadDll::Decompress(bytes);
  } catch (const engine::FormatError&) {
  }
  return 0;
}
