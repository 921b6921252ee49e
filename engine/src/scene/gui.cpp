/*
 * Records text labels together with the matrix current when each was added, and turns a label's
 * rectangle into screen space on request.
 */
#include "engine/gui.h"

#include <algorithm>

namespace engine {

Rect GuiLabel::screen_rect() const {
  const glm::vec4 a = matrix * glm::vec4(rect.x, rect.y, 0.0f, 1.0f);
  const glm::vec4 b = matrix * glm::vec4(rect.x + rect.width, rect.y + rect.height, 0.0f, 1.0f);
  // Min and max keep width and height non-negative when the matrix mirrors an axis.
  const float left = std::min(a.x, b.x);
  const float top = std::min(a.y, b.y);
  return {left, top, std::max(a.x, b.x) - left, std::max(a.y, b.y) - top};
}

void Gui::begin_pass() {
  labels_.clear();
  matrix_ = glm::mat4(1.0f);
}

void Gui::label(const Rect& rect, std::string text, const GuiStyle& style) {
  labels_.push_back({rect, std::move(text), style.font_size, matrix_});
}

}  // namespace engine
