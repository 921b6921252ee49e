#pragma once
// The immediate-mode GUI. Each pass starts with begin_pass(), which forgets
// the labels of the previous pass and resets the matrix; every label drawn
// in the pass is recorded with the matrix in force, so that tests and the
// player can see what was drawn.

#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "engine/rect.h"

namespace engine {

// A text style. A new one holds the GUI's defaults; font size 0 means the
// default font's own size.
struct GuiStyle {
  int font_size = 0;
};

struct GuiLabel {
  Rect rect;  // in GUI units, before the matrix
  std::string text;
  int font_size = 0;
  glm::mat4 matrix{1.0f};

  // The rectangle in screen pixels: its corners taken through the matrix.
  Rect screen_rect() const;
};

class Gui {
 public:
  Gui() = default;

  // Called by the frame loop before the components' GUI callbacks.
  void begin_pass();

  const glm::mat4& matrix() const { return matrix_; }
  void set_matrix(const glm::mat4& matrix) { matrix_ = matrix; }

  void label(const Rect& rect, std::string text, const GuiStyle& style);
  // The labels of the current pass, in drawing order.
  const std::vector<GuiLabel>& labels() const { return labels_; }

 private:
  glm::mat4 matrix_{1.0f};
  std::vector<GuiLabel> labels_;
};

}  // namespace engine
