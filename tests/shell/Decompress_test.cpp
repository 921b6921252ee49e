#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "LoadDll.h"
#include "engine/errors.h"
#include "engine/player.h"
#include "module_builder.h"
#include "player_fixture.h"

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

// Members of zeros in a row: a small file that inflates to members * size.
Bytes zero_members(int members, std::size_t size) {
  const Bytes member = gzip(std::string(size, '\0'));
  Bytes bomb;
  for (int i = 0; i < members; ++i) bomb.insert(bomb.end(), member.begin(), member.end());
  return bomb;
}

TEST(Decompress, StopsAtTheLimitOfInflatedBytes) {
  constexpr std::uint64_t kLimit = 1 << 20;
  struct Case {
    const char* what;
    Bytes bytes;
    bool fits;
  };
  const Case cases[] = {
      {"exactly the limit", gzip(std::string(kLimit, 'a')), true},
      {"exactly the limit in two members", zero_members(2, kLimit / 2), true},
      {"one byte over", gzip(std::string(kLimit + 1, 'a')), false},
      // About 1 MB of file that would take 4 GiB.
      {"a bomb of many members", zero_members(1024, 4 << 20), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fits) {
      EXPECT_EQ(LoadDll::Decompress(c.bytes, kLimit).size(), kLimit);
      continue;
    }
    try {
      LoadDll::Decompress(c.bytes, kLimit);
      ADD_FAILURE() << "no failure";
    } catch (const engine::FormatError& error) {
      EXPECT_STREQ(error.what(), "Decompress: the gzip stream inflates to more than 1048576 bytes, the limit of "
                                 "inflated bytes");
    }
  }
}

class DecompressInPlayerTest : public halvo::testing::PlayerTest {};

TEST_F(DecompressInPlayerTest, TakesTheLimitFromThePlayersSettings) {
  restart_player([](engine::PlayerSettings& settings) { settings.max_inflated_bytes = 1000; });
  EXPECT_EQ(LoadDll::Decompress(gzip(std::string(1000, 'a'))).size(), 1000u);
  EXPECT_THROW(LoadDll::Decompress(gzip(std::string(1001, 'a'))), engine::FormatError);
}

}  // namespace
