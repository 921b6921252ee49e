#include "ConsoleToSceen.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/gui.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/scene.h"
#include "player_fixture.h"

namespace {

std::string Repeat(const std::string& unit, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += unit;
  return text;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    pieces.push_back(text.substr(start, end - start));
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

class ConsoleTest : public halvo::testing::PlayerTest {
 protected:
  ConsoleToSceen& AddConsole() { return player().scene().create_object("Console").add_component<ConsoleToSceen>(); }

  // Runs one frame and returns the labels of its GUI pass.
  const std::vector<engine::GuiLabel>& Drawn() {
    run_frames(1);
    return player().gui().labels();
  }
  // The chunks the console draws now.
  std::vector<std::string> Shown() {
    const auto& labels = Drawn();
    EXPECT_EQ(labels.size(), 1u);
    return labels.empty() ? std::vector<std::string>{} : Split(labels.front().text);
  }
};

TEST_F(ConsoleTest, CutsPiecesIntoChunksOf120Utf16Units) {
  const std::string han = "汉";
  const std::string face = "😀";  // two UTF-16 units
  struct Case {
    std::string text;
    std::vector<std::string> chunks;
  };
  const Case cases[] = {
      {Repeat(han, 120), {Repeat(han, 120)}},
      {Repeat(han, 121), {Repeat(han, 120), han}},
      {Repeat(han, 240), {Repeat(han, 120), Repeat(han, 120)}},
      {Repeat(han, 241), {Repeat(han, 120), Repeat(han, 120), han}},
      {Repeat(face, 60), {Repeat(face, 60)}},
      {Repeat(face, 61), {Repeat(face, 60), face}},
      {Repeat("a", 119) + han + "b", {Repeat("a", 119) + han, "b"}},
      {"one\ntwo\nthree", {"one", "two", "three"}},
      {"last\n", {"last", ""}},
      {"a\n\nb", {"a", "", "b"}},
      {"", {""}},
      {"carriage\rreturn\n" + Repeat(han, 121), {"carriage\rreturn", Repeat(han, 120), han}},
  };
  for (const Case& test : cases) {
    restart_player();
    ConsoleToSceen& console = AddConsole();
    console.Log(test.text, "stack", engine::LogLevel::Log);
    EXPECT_EQ(Shown(), test.chunks) << test.text;
  }
}

TEST_F(ConsoleTest, KeepsTheNewest50ChunksOfEveryLevel) {
  AddConsole();
  for (int i = 0; i < 60; ++i) {
    if (i % 2) {
      player().log().info("line " + std::to_string(i));
    } else {
      player().log().error("line " + std::to_string(i));
    }
  }
  std::vector<std::string> newest;
  for (int i = 10; i < 60; ++i) newest.push_back("line " + std::to_string(i));
  EXPECT_EQ(Shown(), newest);
  EXPECT_EQ(std::count(player().gui().labels().front().text.begin(), player().gui().labels().front().text.end(), '\n'),
            49);

  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += (i ? "\n" : "") + std::string("row ") + std::to_string(i);
  player().log().info(sixty);
  std::vector<std::string> rows;
  for (int i = 10; i < 60; ++i) rows.push_back("row " + std::to_string(i));
  EXPECT_EQ(Shown(), rows);
}

TEST_F(ConsoleTest, AHugeLineLeavesItsLast50Chunks) {
  // 20,000 chunks of which the last 50 stay: "chunk 19950" ... "chunk 19999",
  // each padded to exactly 120 units.
  std::string text;
  std::vector<std::string> last;
  for (int i = 0; i < 20000; ++i) {
    std::string piece = "chunk " + std::to_string(i);
    piece.resize(120, '.');
    text += piece;
    if (i >= 19950) last.push_back(piece);
  }
  ConsoleToSceen& console = AddConsole();
  console.Log("old", "", engine::LogLevel::Log);
  console.Log(text, "", engine::LogLevel::Log);
  EXPECT_EQ(Shown(), last);
}

TEST_F(ConsoleTest, DrawsOneScaledLabelWithAFontSizeOfAtLeast10) {
  struct Case {
    int width, height;
    engine::Rect pixels;
  };
  const Case screens[] = {{1200, 800, {10, 10, 800, 370}}, {2400, 1600, {20, 20, 1600, 740}}};
  for (const Case& screen : screens) {
    restart_player([&](engine::PlayerSettings& settings) {
      settings.screen_width = screen.width;
      settings.screen_height = screen.height;
    });
    AddConsole().Log("hello", "", engine::LogLevel::Log);
    const auto& labels = Drawn();
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].text, "hello");
    EXPECT_EQ(labels[0].rect, (engine::Rect{10, 10, 800, 370}));
    EXPECT_EQ(labels[0].screen_rect(), screen.pixels) << screen.width << "x" << screen.height;
  }

  const std::pair<int, int> sizes[] = {{15, 15}, {10, 10}, {4, 10}, {0, 10}, {-3, 10}, {40, 40}};
  for (const auto& [requested, drawn] : sizes) {
    restart_player();
    AddConsole().fontSize = requested;
    const auto& labels = Drawn();
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].font_size, drawn) << requested;
  }
}

TEST_F(ConsoleTest, SubscribedOnlyWhileEnabled) {
  const std::size_t before = player().log().subscriber_count();
  ConsoleToSceen& console = AddConsole();
  EXPECT_EQ(player().log().subscriber_count(), before + 1);
  player().log().info("seen");

  console.set_enabled(false);
  EXPECT_EQ(player().log().subscriber_count(), before);
  player().log().info("missed");
  EXPECT_TRUE(Drawn().empty());  // not drawn either

  console.set_enabled(true);
  EXPECT_EQ(player().log().subscriber_count(), before + 1);
  player().log().info("again");
  EXPECT_EQ(Shown(), (std::vector<std::string>{"seen", "again"}));

  console.game_object().set_active(false);
  EXPECT_EQ(player().log().subscriber_count(), before);
}

TEST_F(ConsoleTest, LinesFromOtherThreadsNeverShow) {
  AddConsole();
  player().log().info("main");
  std::thread([&] { player().log().info("worker"); }).join();
  EXPECT_EQ(Shown(), std::vector<std::string>{"main"});
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"main", "worker"}));  // the sinks still get both
}

}  // namespace
