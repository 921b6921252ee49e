#include "engine/assets.h"
#include "engine/bytes.h"

#include <gmock/gmock.h>
#include <zlib.h>

#include "archive_builder.h"
#include "engine/components.h"
#include "engine/player.h"
#include "player_fixture.h"

namespace {

using halvo::testing::make_png;

class AssetsTest : public halvo::testing::PlayerTest {};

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
