#pragma once
// The parts of the zip format (PKWARE APPNOTE) that the reader checks
// itself: records, their fixed sizes and fields, little-endian.

#include <cstdint>

namespace engine::zip {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;

constexpr std::uint32_t kLocalSize = 30;
constexpr std::uint32_t kCentralSize = 46;
constexpr std::uint32_t kEndSize = 22;
constexpr std::uint32_t kMaxComment = 0xFFFF;

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

constexpr std::uint16_t kFlagEncrypted = 1 << 0;
constexpr std::uint16_t kFlagDescriptor = 1 << 3;  // CRC and sizes follow the data
constexpr std::uint16_t kFlagStrongEncryption = 1 << 6;

constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFF;
constexpr std::uint16_t kZip64Marker16 = 0xFFFF;

inline std::uint16_t u16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }
inline std::uint32_t u32(const std::uint8_t* at) {
  return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}
inline std::uint64_t u64(const std::uint8_t* at) { return u32(at) | (std::uint64_t{u32(at + 4)} << 32); }

}  // namespace engine::zip
