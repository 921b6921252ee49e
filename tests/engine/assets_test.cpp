#include "engine/assets.h"

#include <gmock/gmock.h>
#include <zlib.h>

#include <algorithm>
#include <thread>

#include "archive_builder.h"
#include "engine/bytes.h"
#include "engine/components.h"
#include "engine/player.h"
#include "player_fixture.h"

namespace {

using halvo::testing::make_png;
using ::testing::HasSubstr;

class AssetsTest : public halvo::testing::PlayerTest {};

void put_big_endian(engine::Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// The PNG with the data of its first chunk of that type replaced, length and
// CRC made to match: a file whose chunks are sound and whose content is not.
engine::Bytes with_chunk_data(const engine::Bytes& png, std::string_view type, std::string_view data) {
  auto at = std::search(png.begin(), png.end(), type.begin(), type.end()) - png.begin() - 4;
  const std::uint32_t old_length = std::uint32_t{png[at]} << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
  engine::Bytes out(png.begin(), png.begin() + at);
  out.resize(out.size() + 8);
  put_big_endian(out, at, static_cast<std::uint32_t>(data.size()));
  std::copy(type.begin(), type.end(), out.begin() + at + 4);
  out.insert(out.end(), data.begin(), data.end());
  out.resize(out.size() + 4);
  put_big_endian(out, out.size() - 4, crc32(0L, out.data() + at + 4, static_cast<uInt>(data.size() + 4)));
  out.insert(out.end(), png.begin() + at + 12 + old_length, png.end());
  return out;
}

// Sound chunks whose image data is no zlib stream.
engine::Bytes undecodable_png() { return with_chunk_data(make_png(4, 2), "IDAT", "not a zlib stream"); }

TEST_F(AssetsTest, PrintedFormsAndKindsOfEveryAsset) {
  auto texture = engine::Texture2D::from_png("openappbg", make_png(8, 4));
  auto sprite = engine::Sprite::create(texture, {0, 0, 8, 4}, {0.5f, 0.5f});
  engine::TextAsset text("alltext", {'a'});
  engine::GameObject screen("updating01Prefab");
  EXPECT_EQ(texture->printed_form(), "openappbg (Texture2D)");
  EXPECT_EQ(sprite->printed_form(), "openappbg (Sprite)");
  EXPECT_EQ(text.printed_form(), "alltext (TextAsset)");
  EXPECT_EQ(screen.printed_form(), "updating01Prefab (GameObject)");
  EXPECT_EQ(texture->width(), 8);
  EXPECT_EQ(texture->height(), 4);
  EXPECT_EQ(texture->pixels().size(), 8u * 4 * 4);
}

TEST_F(AssetsTest, TextAssetsKeepTheirBytesAndReadAsUtf8WithoutAByteOrderMark) {
  engine::TextAsset text("t", {0xEF, 0xBB, 0xBF, 'h', 'i', 0x00, 'x'});
  EXPECT_EQ(text.bytes().size(), 7u);
  EXPECT_EQ(text.text(), std::string("hi\0x", 4));
}

TEST_F(AssetsTest, ACorruptOrOversizedPngIsAFormatError) {
  engine::Bytes png = make_png(4, 4);
  std::vector<engine::Bytes> bad = {
      {},
      {'n', 'o', 't', ' ', 'p', 'n', 'g'},
      engine::Bytes(png.begin(), png.begin() + static_cast<long>(png.size() / 2)),
  };
  // A well-formed header that claims 100000 x 100000 pixels.
  engine::Bytes huge = png;
  for (int at : {16, 20}) {
    huge[at] = 0x00, huge[at + 1] = 0x01, huge[at + 2] = 0x86, huge[at + 3] = 0xA0;
  }
  uLong crc = crc32(0L, huge.data() + 12, 17);
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  try {
    engine::Texture2D::from_png("huge", huge);
    ADD_FAILURE() << "a huge texture was decoded";
  } catch (const engine::FormatError& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("too large"));
  }
  for (const auto& bytes : bad) {
    EXPECT_THROW(engine::Texture2D::from_png("bad", bytes), engine::FormatError) << bytes.size();
  }
}

// The chunks are walked at load, so a damaged file fails there, without its
// pixels being decoded.
TEST_F(AssetsTest, ADamagedChunkFailsTheLoad) {
  const engine::Bytes png = make_png(4, 4);
  const auto idat = std::search(png.begin(), png.end(), std::begin("IDAT"), std::end("IDAT") - 1) - png.begin();
  engine::Bytes flipped = png;
  flipped[idat + 6] ^= 0x01;
  engine::Bytes end_flipped = png;
  end_flipped[png.size() - 1] ^= 0x01;
  const struct {
    engine::Bytes bytes;
    const char* reason;
  } cases[] = {
      {flipped, "the IDAT chunk does not match its CRC"},
      {end_flipped, "the IEND chunk does not match its CRC"},
      {engine::Bytes(png.begin(), png.end() - 12), "it is cut off"},
      {engine::Bytes(png.begin(), png.end() - 13), "it is cut off"},
  };
  for (const auto& [bytes, reason] : cases) {
    try {
      engine::Texture2D::from_png("tex", bytes);
      ADD_FAILURE() << reason << ": loaded";
    } catch (const engine::FormatError& error) {
      EXPECT_EQ(error.what(), "\"tex\" is no valid PNG: " + std::string(reason));
    }
  }
}

// Nothing in the player reads pixels but copies and tests: they are decoded
// when first asked for, and a file whose chunks are sound but whose pixels
// do not decode fails then, each time, naming the texture.
TEST_F(AssetsTest, PixelsAreDecodedWhenFirstAskedFor) {
  auto broken = engine::Texture2D::from_png("openappbg", undecodable_png());
  EXPECT_EQ(broken->width(), 4);
  EXPECT_EQ(broken->height(), 2);
  auto copy = std::dynamic_pointer_cast<engine::Texture2D>(broken->copy());
  for (const auto& texture : {broken, broken, copy}) {
    try {
      texture->pixels();
      ADD_FAILURE() << "undecodable pixels were returned";
    } catch (const engine::FormatError& error) {
      EXPECT_THAT(error.what(), HasSubstr("\"openappbg\" is no valid PNG: "));
    }
  }
  EXPECT_THROW(broken->to_png(), engine::FormatError);

  // Threads that ask at once share one decode.
  auto texture = engine::Texture2D::from_png("tex", make_png(64, 32, 0x11223344));
  std::vector<const std::uint8_t*> seen(4);
  std::vector<std::thread> threads;
  for (auto& data : seen) threads.emplace_back([&texture, &data] { data = texture->pixels().data(); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), seen.front()), 4);
  ASSERT_EQ(texture->pixels().size(), 64u * 32 * 4);
  EXPECT_EQ(texture->pixels()[0], 0x11);
  EXPECT_EQ(texture->pixels()[3], 0x44);
}

// An archive's texture and sprite load without their pixels; what is wrong
// with those shows where they are used.
TEST_F(AssetsTest, AnArchiveLoadsATextureWhosePixelsDoNotDecode) {
  const std::string path = data_folder() + "/broken.ab";
  halvo::testing::ArchiveBuilder()
      .raw("tex", engine::AssetKind::Texture, undecodable_png())
      .raw("bg", engine::AssetKind::Sprite, undecodable_png())
      .write(path);
  auto archive = engine::AssetArchive::open(path);
  ASSERT_NE(archive, nullptr);
  auto texture = std::dynamic_pointer_cast<engine::Texture2D>(archive->load("tex"));
  ASSERT_NE(texture, nullptr);
  EXPECT_THROW(texture->pixels(), engine::FormatError);
  engine::Task<std::shared_ptr<engine::Object>> sprite = archive->load_async("bg");
  ASSERT_TRUE(halvo::testing::run_with_workers(player(), [&] { return sprite.done(); }));
  auto loaded = std::dynamic_pointer_cast<engine::Sprite>(sprite.result());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->rect(), (engine::Rect{0, 0, 4, 2}));
  EXPECT_THROW(loaded->texture()->pixels(), engine::FormatError);
}

TEST_F(AssetsTest, ASpriteTakesARectangleInsideItsTextureAndAPivot) {
  auto texture = engine::Texture2D::from_png("sheet", make_png(16, 8));
  auto sprite = engine::Sprite::create(texture, {4, 2, 8, 4}, {0.0f, 1.0f});
  EXPECT_EQ(sprite->texture(), texture);
  EXPECT_EQ(sprite->rect(), (engine::Rect{4, 2, 8, 4}));
  EXPECT_EQ(sprite->pivot(), glm::vec2(0.0f, 1.0f));
  const engine::Rect outside[] = {{-1, 0, 4, 4}, {0, 0, 0, 4}, {10, 0, 8, 4}, {0, 6, 4, 4}};
  for (const auto& rect : outside) {
    EXPECT_THROW(engine::Sprite::create(texture, rect, {0.5f, 0.5f}), engine::ArgumentOutOfRangeError);
  }
  EXPECT_THROW(engine::Sprite::create(nullptr, {0, 0, 1, 1}, {0.5f, 0.5f}), engine::NullReferenceError);
}

TEST_F(AssetsTest, CopiesAreNewObjectsOfTheSameKind) {
  auto texture = engine::Texture2D::from_png("tex", make_png(2, 2));
  auto sprite = engine::Sprite::create(texture, {0, 0, 2, 2}, {0.5f, 0.5f});
  auto text = std::make_shared<engine::TextAsset>("txt", engine::Bytes{'z'});

  auto sprite_copy = std::dynamic_pointer_cast<engine::Sprite>(engine::instantiate(*sprite));
  ASSERT_NE(sprite_copy, nullptr);
  EXPECT_NE(sprite_copy, sprite);
  EXPECT_EQ(sprite_copy->name(), "tex(Clone)");
  EXPECT_EQ(sprite_copy->texture(), texture);
  auto texture_copy = std::dynamic_pointer_cast<engine::Texture2D>(engine::instantiate(*texture));
  ASSERT_NE(texture_copy, nullptr);
  EXPECT_EQ(texture_copy->pixels(), texture->pixels());
  auto text_copy = std::dynamic_pointer_cast<engine::TextAsset>(engine::instantiate(*text));
  ASSERT_NE(text_copy, nullptr);
  EXPECT_EQ(text_copy->bytes(), text->bytes());

  auto screen = std::make_shared<engine::GameObject>("screen");
  auto screen_copy = std::dynamic_pointer_cast<engine::GameObject>(engine::instantiate(*screen));
  ASSERT_NE(screen_copy, nullptr);
  EXPECT_TRUE(screen_copy->live());
  EXPECT_EQ(player().scene().find("screen(Clone)"), screen_copy.get());

  sprite->destroy();
  EXPECT_THROW(engine::instantiate(*sprite), engine::NullReferenceError);
  auto& camera = player().scene().create_object("c").add_component<engine::Camera>();
  EXPECT_THROW(engine::instantiate(camera), engine::NotSupportedError);
}

TEST_F(AssetsTest, AnImageShowsNoSpriteOnceItIsDestroyed) {
  auto texture = engine::Texture2D::from_png("tex", make_png(2, 2));
  auto sprite = engine::Sprite::create(texture, {0, 0, 2, 2}, {0.5f, 0.5f});
  auto& image = player().scene().create_object("i").add_component<engine::Image>();
  image.set_sprite(sprite);
  EXPECT_EQ(image.sprite(), sprite);
  sprite->destroy();
  EXPECT_EQ(image.sprite(), nullptr);
}

}  // namespace
