#pragma once
// Screen and quality settings: size, orientation mode, the orientations that
// automatic rotation may turn to, the current orientation, and the global
// quality level.

#include <array>
#include <string_view>

namespace engine {

enum class ScreenOrientation { Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight };
std::string_view screen_orientation_name(ScreenOrientation orientation);

// Automatic rotation among the allowed orientations, or fixed to one.
enum class OrientationMode { AutoRotation, Fixed };

class Screen {
 public:
  static constexpr int kQualityLevelCount = 6;

  // Starts in automatic rotation with all four orientations allowed, held
  // the way the size suggests (landscape-left when wider than high).
  Screen(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }

  OrientationMode orientation_mode() const { return mode_; }
  void set_auto_rotation();
  void set_fixed_orientation(ScreenOrientation orientation);

  bool auto_rotation_allowed(ScreenOrientation orientation) const;
  void set_auto_rotation_allowed(ScreenOrientation orientation, bool allowed);

  // The orientation the screen shows now. In automatic rotation it follows
  // the device while the device's orientation is allowed; otherwise it stays,
  // or moves to the first allowed orientation when its own is no longer allowed.
  ScreenOrientation orientation() const { return current_; }
  // The device was turned (the player's window, or a test).
  void set_device_orientation(ScreenOrientation orientation);
  ScreenOrientation device_orientation() const { return device_; }

  // Index into the installation's quality levels, 0 to kQualityLevelCount - 1;
  // other values raise ArgumentOutOfRangeError.
  int quality_level() const { return quality_level_; }
  void set_quality_level(int level);

 private:
  void settle();

  int width_;
  int height_;
  OrientationMode mode_ = OrientationMode::AutoRotation;
  ScreenOrientation fixed_ = ScreenOrientation::Portrait;
  std::array<bool, 4> allowed_{true, true, true, true};
  ScreenOrientation device_;
  ScreenOrientation current_;
  int quality_level_ = 0;
};

}  // namespace engine
