#include "crc32.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace engine {

namespace {

#if defined(__x86_64__)

// Folding: a 128-bit lane of the message is moved forward by D bits by
// carry-less multiplication of its halves with x^(D+32) and x^(D-32) modulo
// the polynomial (bit-reflected, shifted by one), and added to the bytes it
// lands on. The message shrinks to 128 bits, which Barrett reduction brings
// to the 32-bit remainder. Constants: {x^(D+32), x^(D-32)} for each D.
constexpr std::uint64_t k128[] = {0x01751997d0, 0x00ccaa009e};
constexpr std::uint64_t k256[] = {0x00f1da05aa, 0x015a546366};
constexpr std::uint64_t k384[] = {0x003db1ecdc, 0x0174359406};
constexpr std::uint64_t k512[] = {0x0154442bd4, 0x01c6e41596};
constexpr std::uint64_t k2048[] = {0x011542778a, 0x01322d1430};
constexpr std::uint64_t k64 = 0x0163cd6124;
constexpr std::uint64_t kBarrett[] = {0x01db710641, 0x01f7011641};  // the polynomial and its quotient

#define HALVO_CLMUL __attribute__((target("pclmul,sse4.1")))
#define HALVO_CLMUL512 __attribute__((target("pclmul,sse4.1,avx512f,vpclmulqdq")))

HALVO_CLMUL __m128i constants(const std::uint64_t (&k)[2]) {
  return _mm_set_epi64x(static_cast<long long>(k[1]), static_cast<long long>(k[0]));
}

HALVO_CLMUL __m128i load(const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

HALVO_CLMUL __m128i fold(__m128i lane, __m128i k, __m128i onto) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11)), onto);
}

// Folds the last 16-byte blocks into lane, then reduces it; size is a multiple of 16.
HALVO_CLMUL std::uint32_t finish(__m128i lane, const std::uint8_t* bytes, std::size_t size) {
  __m128i k = constants(k128);
  for (; size >= 16; bytes += 16, size -= 16) lane = fold(lane, k, load(bytes));
  // 128 bits to 64, then to 32.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  lane = _mm_xor_si128(_mm_srli_si128(lane, 8), _mm_clmulepi64_si128(lane, k, 0x10));
  k = _mm_cvtsi64_si128(static_cast<long long>(k64));
  lane = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(lane, low32), k, 0x00), _mm_srli_si128(lane, 4));
  k = constants(kBarrett);
  __m128i quotient = _mm_clmulepi64_si128(_mm_and_si128(lane, low32), k, 0x10);
  __m128i product = _mm_clmulepi64_si128(_mm_and_si128(quotient, low32), k, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(lane, product), 1));
}

// Four 128-bit lanes, 64 bytes a step; size is a multiple of 16, at least 64.
HALVO_CLMUL std::uint32_t fold_narrow(std::uint32_t inverted, const std::uint8_t* bytes, std::size_t size) {
  __m128i x0 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int>(inverted)));
  __m128i x1 = load(bytes + 16);
  __m128i x2 = load(bytes + 32);
  __m128i x3 = load(bytes + 48);
  __m128i k = constants(k512);
  for (bytes += 64, size -= 64; size >= 64; bytes += 64, size -= 64) {
    x0 = fold(x0, k, load(bytes));
    x1 = fold(x1, k, load(bytes + 16));
    x2 = fold(x2, k, load(bytes + 32));
    x3 = fold(x3, k, load(bytes + 48));
  }
  k = constants(k128);
  return finish(fold(fold(fold(x0, k, x1), k, x2), k, x3), bytes, size);
}

HALVO_CLMUL512 __m512i wide_constants(const std::uint64_t (&k)[2]) {
  const auto low = static_cast<long long>(k[0]);
  const auto high = static_cast<long long>(k[1]);
  return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

HALVO_CLMUL512 __m512i load_wide(const std::uint8_t* at) { return _mm512_loadu_si512(at); }

HALVO_CLMUL512 __m512i fold_wide(__m512i lanes, __m512i k, __m512i onto) {
  // 0x96: the exclusive or of all three.
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(lanes, k, 0x00), _mm512_clmulepi64_epi128(lanes, k, 0x11),
                                   onto, 0x96);
}

// Sixteen 128-bit lanes in four 512-bit registers, 256 bytes a step; size
// is a multiple of 16, at least 256.
HALVO_CLMUL512 std::uint32_t fold_wider(std::uint32_t inverted, const std::uint8_t* bytes, std::size_t size) {
  __m512i x0 = _mm512_xor_si512(load_wide(bytes), _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(inverted))));
  __m512i x1 = load_wide(bytes + 64);
  __m512i x2 = load_wide(bytes + 128);
  __m512i x3 = load_wide(bytes + 192);
  __m512i k = wide_constants(k2048);
  for (bytes += 256, size -= 256; size >= 256; bytes += 256, size -= 256) {
    x0 = fold_wide(x0, k, load_wide(bytes));
    x1 = fold_wide(x1, k, load_wide(bytes + 64));
    x2 = fold_wide(x2, k, load_wide(bytes + 128));
    x3 = fold_wide(x3, k, load_wide(bytes + 192));
  }
  k = wide_constants(k512);
  x3 = fold_wide(fold_wide(fold_wide(x0, k, x1), k, x2), k, x3);
  for (; size >= 64; bytes += 64, size -= 64) x3 = fold_wide(x3, k, load_wide(bytes));
  // The four lanes onto the last: by 384, 256 and 128 bits (the last stays).
  k = _mm512_set_epi64(0, 0, static_cast<long long>(k128[1]), static_cast<long long>(k128[0]),
                       static_cast<long long>(k256[1]), static_cast<long long>(k256[0]),
                       static_cast<long long>(k384[1]), static_cast<long long>(k384[0]));
  const __m512i moved = _mm512_xor_si512(_mm512_clmulepi64_epi128(x3, k, 0x00), _mm512_clmulepi64_epi128(x3, k, 0x11));
  alignas(64) __m128i last[4];
  alignas(64) __m128i folded[4];
  _mm512_store_si512(last, x3);
  _mm512_store_si512(folded, moved);
  const __m128i lane = _mm_xor_si128(_mm_xor_si128(last[3], folded[0]), _mm_xor_si128(folded[1], folded[2]));
  return finish(lane, bytes, size);
}

#undef HALVO_CLMUL
#undef HALVO_CLMUL512

enum class Folding { None, Narrow, Wide };

Folding folding() {
  static const Folding supported = [] {
    if (!__builtin_cpu_supports("pclmul") || !__builtin_cpu_supports("sse4.1")) return Folding::None;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq")) return Folding::Wide;
    return Folding::Narrow;
  }();
  return supported;
}

#endif

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* at = bytes.data();
  std::size_t size = bytes.size();
#if defined(__x86_64__)
  const Folding kind = folding();
  const std::size_t least = kind == Folding::Wide ? 256 : 64;
  if (kind != Folding::None && size >= least) {
    const std::size_t folded = size & ~std::size_t{15};
    crc = ~(kind == Folding::Wide ? fold_wider(~crc, at, folded) : fold_narrow(~crc, at, folded));
    at += folded;
    size -= folded;
  }
#endif
  return size == 0 ? crc : static_cast<std::uint32_t>(crc32_z(crc, at, size));
}

}  // namespace engine
