#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "LoadDll.h"
#include "engine/errors.h"
#include "module_builder.h"

namespace {

using halvo::testing::Bytes;
using halvo::testing::gzip;
using halvo::testing::to_bytes;

Bytes random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

std::string_view text_of(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string error_of(const Bytes& bytes) {
  try {
    LoadDll::Decompress(bytes);
  } catch (const engine::FormatError& error) {
    return error.what();
  }
  return "no failure";
}

TEST(Decompress, GivesExactlyTheInflatedBytes) {
  const Bytes samples[] = {random_bytes(1, 1), random_bytes(100'000, 2), Bytes(3'000'000, 'a'), to_bytes("文字")};
  for (const Bytes& original : samples) {
    const Bytes inflated = LoadDll::Decompress(gzip(text_of(original)));
    EXPECT_EQ(inflated.size(), original.size());
    EXPECT_TRUE(inflated == original) << "size " << original.size();
  }
}

TEST(Decompress, AnEmptyPayloadGivesAnEmptyArray) {
  const Bytes inflated = LoadDll::Decompress(gzip(""));
  EXPECT_TRUE(inflated.empty());
}

TEST(Decompress, TwoMembersInARowInflateOneAfterTheOther) {
  // The trailer names only the last member's size; the output grows past it.
  Bytes stream = gzip(std::string(200'000, 'x'));
  const Bytes second = gzip("tail");
  stream.insert(stream.end(), second.begin(), second.end());
  EXPECT_EQ(text_of(LoadDll::Decompress(stream)), std::string(200'000, 'x') + "tail");
}

TEST(Decompress, NoArrayRaises) {
  EXPECT_THROW(LoadDll::Decompress(std::optional<Bytes>()), engine::NullReferenceError);
  EXPECT_EQ(text_of(LoadDll::Decompress(std::optional<Bytes>(gzip("ok")))), "ok");
}

Bytes with_byte_flipped(Bytes bytes, std::size_t index, std::uint8_t mask) {
  bytes.at(index) = static_cast<std::uint8_t>(bytes.at(index) ^ mask);
  return bytes;
}

TEST(Decompress, BytesThatAreNoCompleteGzipStreamRaise) {
  const Bytes valid = gzip(text_of(random_bytes(50'000, 3)));
  Bytes zlib_wrapped(compressBound(5));
  uLongf zlib_size = zlib_wrapped.size();
  ASSERT_EQ(compress2(zlib_wrapped.data(), &zlib_size, reinterpret_cast<const Bytef*>("hello"), 5, 9), Z_OK);
  zlib_wrapped.resize(zlib_size);
  ASSERT_GE(valid.size(), 18u);  // header and trailer
  const Bytes bad_crc = with_byte_flipped(valid, valid.size() - 8, 0xFF);
  const Bytes bad_length = with_byte_flipped(valid, valid.size() - 1, 0x01);
  Bytes trailing = valid;
  trailing.insert(trailing.end(), {0x00, 0x00, 0x00, 0x00});

  struct Case {
    const char* what;
    Bytes bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"empty array", {}, "the array is empty"},
      {"plain text", to_bytes("--! module Updating\nreturn {}"), "incorrect header check"},
      {"zlib stream", zlib_wrapped, "incorrect header check"},
      {"header only", Bytes(valid.begin(), valid.begin() + 10), "cut off"},
      {"cut in the middle", Bytes(valid.begin(), valid.begin() + valid.size() / 2), "cut off"},
      {"trailer missing", Bytes(valid.begin(), valid.end() - 8), "cut off"},
      {"last byte missing", Bytes(valid.begin(), valid.end() - 1), "cut off"},
      {"wrong checksum", bad_crc, "incorrect data check"},
      {"wrong length", bad_length, "incorrect length check"},
      {"bytes after the member", trailing, "incorrect header check"},
  };
  for (const Case& c : cases) {
    const std::string error = error_of(c.bytes);
    EXPECT_NE(error.find("Decompress: the bytes are no complete gzip stream: "), std::string::npos) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
}

}  // namespace
