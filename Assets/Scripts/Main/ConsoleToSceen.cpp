#include "ConsoleToSceen.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/errors.h"
#include "engine/gui.h"
#include "engine/player.h"
#include "engine/screen.h"
#include "engine/text.h"

std::shared_ptr<engine::Component> ConsoleToSceen::clone() const {
  auto copy = std::make_shared<ConsoleToSceen>();
  copy->fontSize = fontSize;
  return copy;
}

void ConsoleToSceen::load_fields(const engine::FieldSource& fields) {
  const std::optional<double> size = fields.number("fontSize");
  if (!size) return;
  if (!(*size >= INT_MIN && *size <= INT_MAX) || std::trunc(*size) != *size) {
    throw engine::FormatError("ConsoleToSceen.fontSize must be a whole number, not " + std::to_string(*size));
  }
  fontSize = static_cast<int>(*size);
}

void ConsoleToSceen::on_enable() {
  std::weak_ptr<engine::Object> self = weak_from_this();
  subscriptions_.push_back(engine::player().log().subscribe(
      [self](const std::string& text, const std::string& stack_trace, engine::LogLevel level) {
        if (auto console = std::static_pointer_cast<ConsoleToSceen>(self.lock())) {
          console->Log(text, stack_trace, level);
        }
      }));
}

void ConsoleToSceen::on_disable() {
  if (subscriptions_.empty()) return;
  engine::player().log().unsubscribe(subscriptions_.back());
  subscriptions_.pop_back();
}

void ConsoleToSceen::Log(const std::string& logString, const std::string&, engine::LogLevel) {
  constexpr auto chunk = static_cast<std::size_t>(maxLineLength);
  struct Piece {
    std::string_view text;
    std::size_t chunks;
  };
  std::vector<Piece> pieces;
  std::size_t chunks = 0;
  for (std::size_t start = 0;;) {
    const std::size_t end = logString.find('\n', start);
    const std::string_view text = std::string_view(logString).substr(start, end == std::string::npos ? end : end - start);
    const std::size_t length = engine::utf16_length(text);
    pieces.push_back({text, length <= chunk ? 1 : (length + chunk - 1) / chunk});
    chunks += pieces.back().chunks;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Only the newest maxLines chunks can stay, so only those are cut: a huge
  // line costs a few cuts, not one per 120 units.
  std::size_t skip = chunks > static_cast<std::size_t>(maxLines) ? chunks - maxLines : 0;
  for (const Piece& piece : pieces) {
    for (std::size_t k = 0; k < piece.chunks; ++k) {
      if (skip > 0) {
        --skip;
        continue;
      }
      _lines.push_back(piece.chunks == 1 ? std::string(piece.text) : engine::utf16_substr(piece.text, k * chunk, chunk));
    }
  }
  while (_lines.size() > static_cast<std::size_t>(maxLines)) _lines.pop_front();

  _logStr.clear();
  for (auto line = _lines.begin(); line != _lines.end(); ++line) {
    if (line != _lines.begin()) _logStr += '\n';
    _logStr += *line;
  }
}

void ConsoleToSceen::on_gui() {
  engine::Player& current = engine::player();
  const engine::Screen& screen = current.screen();
  engine::Gui& gui = current.gui();
  // A virtual 1200 x 800 screen stretched over the real one, each axis on its own.
  gui.set_matrix(glm::scale(glm::mat4(1.0f), glm::vec3(static_cast<float>(screen.width()) / 1200.0f,
                                                        static_cast<float>(screen.height()) / 800.0f, 1.0f)));
  engine::GuiStyle style;
  style.font_size = std::max(10, fontSize);
  gui.label({10, 10, 800, 370}, _logStr, style);
}
