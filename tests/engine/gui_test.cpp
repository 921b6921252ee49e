/*
 * Checks that a Gui stores each label with the matrix in force at that moment, that begin_pass()
 * resets both, and that a Property passes reads and writes on to the callables it was built from.
 * The tests build their objects locally and read back what was recorded, so they need no running
 * player.
 */
#include "engine/gui.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/property.h"

namespace {

using engine::Gui;
using engine::Rect;

TEST(Gui, RecordsEachLabelWithTheMatrixInForce) {
  Gui gui;
  gui.begin_pass();
  gui.label({1, 2, 3, 4}, "plain", engine::GuiStyle{});
  gui.set_matrix(glm::scale(glm::mat4(1.0f), glm::vec3(2.0f, 0.5f, 1.0f)));
  gui.label({10, 10, 800, 370}, "scaled", engine::GuiStyle{18});

  ASSERT_EQ(gui.labels().size(), 2u);
  const auto& plain = gui.labels()[0];
  EXPECT_EQ(plain.text, "plain");
  EXPECT_EQ(plain.font_size, 0);
  EXPECT_EQ(plain.matrix, glm::mat4(1.0f));
  EXPECT_EQ(plain.screen_rect(), (Rect{1, 2, 3, 4}));
  const auto& scaled = gui.labels()[1];
  EXPECT_EQ(scaled.rect, (Rect{10, 10, 800, 370}));
  EXPECT_EQ(scaled.font_size, 18);
  // The matrix scales position and size alike: 10 * 2 = 20, 10 * 0.5 = 5, 800 * 2 = 1600, 370 *
  // 0.5 = 185. The stored rect above keeps the unscaled numbers.
  EXPECT_EQ(scaled.screen_rect(), (Rect{20, 5, 1600, 185}));
}

TEST(Gui, ANewPassForgetsTheLabelsAndTheMatrix) {
  Gui gui;
  gui.set_matrix(glm::scale(glm::mat4(1.0f), glm::vec3(3.0f)));
  gui.label({0, 0, 1, 1}, "old", engine::GuiStyle{});
  gui.begin_pass();
  EXPECT_TRUE(gui.labels().empty());
  EXPECT_EQ(gui.matrix(), glm::mat4(1.0f));
}

TEST(Property, ReadsThroughItsGetterAndWritesThroughItsSetter) {
  bool stored = false;
  int writes = 0;
  engine::Property<bool> property([&] { return stored; },
                                  [&](const bool& value) {
                                    stored = value;
                                    ++writes;
                                  });
  EXPECT_FALSE(property.value());
  property.set_value(true);
  EXPECT_TRUE(property.value());
  EXPECT_EQ(writes, 1);
  // Both callables are required, and a null one already throws at construction.
  EXPECT_THROW(engine::Property<bool>(nullptr, [](const bool&) {}), engine::NullReferenceError);
  EXPECT_THROW(engine::Property<bool>([] { return true; }, nullptr), engine::NullReferenceError);
}

}  // namespace
