#pragma once
// CRC-32 of zip entries (the polynomial of zlib's crc32). Archive reads check
// every entry's CRC, and zlib's table-driven loop runs at a quarter of the
// speed of reading the bytes from the page cache; folding with carry-less
// multiplication, where the processor has it, brings the check below the read.

#include <cstdint>
#include <span>

namespace engine {

// Continues crc over bytes; start from 0.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes);

}  // namespace engine
