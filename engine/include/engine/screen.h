#pragma once
// Screen and quality settings.

namespace engine {

class Screen {
 public:
  Screen(int width, int height) : width_(width), height_(height) {}
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_;
  int height_;
};

}  // namespace engine
