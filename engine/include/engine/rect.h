#pragma once
// An axis-aligned rectangle: a sprite's area of its texture, a GUI label's area.

namespace engine {

struct Rect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  bool operator==(const Rect&) const = default;
};

}  // namespace engine
