// Decompress of any bytes: an inflated array within the limit or a
// FormatError, nothing else; and the limit is exact: an array of n bytes
// inflates within a limit of n and fails at a limit of n - 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "LoadDll.h"
#include "engine/bytes.h"
#include "engine/errors.h"

namespace {

// Small, so that a bomb costs the fuzzer little.
constexpr std::uint64_t kLimit = 4u << 20;

bool fails_at(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
  try {
    LoadDll::Decompress(bytes, limit);
  } catch (const engine::FormatError&) {
    return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  engine::Bytes inflated;
  try {
    inflated = LoadDll::Decompress(bytes, kLimit);
  } catch (const engine::FormatError&) {
    return 0;
  }
  if (inflated.size() > kLimit) std::abort();
  if (LoadDll::Decompress(bytes, inflated.size()) != inflated) std::abort();
  if (!inflated.empty() && !fails_at(bytes, inflated.size() - 1)) std::abort();
  return 0;
}
