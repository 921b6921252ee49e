/*
 * Tracks the screen's orientation and quality level. Every orientation setter stores its input and
 * then calls settle, which derives the current orientation from the mode, the fixed choice, the
 * device's position and the allowed flags. The current orientation is therefore never set directly
 * after construction.
 */
#include "engine/screen.h"

#include <string>

#include "engine/errors.h"

namespace engine {

namespace {

constexpr std::array<ScreenOrientation, 4> kOrientations{
    ScreenOrientation::Portrait, ScreenOrientation::PortraitUpsideDown, ScreenOrientation::LandscapeLeft,
    ScreenOrientation::LandscapeRight};

// Enumerator values double as indexes into allowed_, so they must stay within its bounds.
std::size_t index_of(ScreenOrientation orientation) { return static_cast<std::size_t>(orientation); }

}  // namespace

std::string_view screen_orientation_name(ScreenOrientation orientation) {
  switch (orientation) {
    case ScreenOrientation::Portrait: return "Portrait";
    case ScreenOrientation::PortraitUpsideDown: return "PortraitUpsideDown";
    case ScreenOrientation::LandscapeLeft: return "LandscapeLeft";
    case ScreenOrientation::LandscapeRight: return "LandscapeRight";
  }
  // Reached for a value outside the enumerators.
  return "Portrait";
}

// A square screen counts as landscape.
Screen::Screen(int width, int height)
    : width_(width),
      height_(height),
      device_(width >= height ? ScreenOrientation::LandscapeLeft : ScreenOrientation::Portrait),
      current_(device_) {}

void Screen::set_auto_rotation() {
  mode_ = OrientationMode::AutoRotation;
  settle();
}

void Screen::set_fixed_orientation(ScreenOrientation orientation) {
  mode_ = OrientationMode::Fixed;
  fixed_ = orientation;
  settle();
}

bool Screen::auto_rotation_allowed(ScreenOrientation orientation) const { return allowed_[index_of(orientation)]; }

void Screen::set_auto_rotation_allowed(ScreenOrientation orientation, bool allowed) {
  allowed_[index_of(orientation)] = allowed;
  settle();
}

void Screen::set_device_orientation(ScreenOrientation orientation) {
  device_ = orientation;
  settle();
}

void Screen::settle() {
  if (mode_ == OrientationMode::Fixed) {
    // A fixed orientation wins even when its auto-rotation flag is off.
    current_ = fixed_;
    return;
  }
  if (auto_rotation_allowed(device_)) {
    current_ = device_;
    return;
  }
  // If the device turns to a forbidden LandscapeLeft while an allowed Portrait is showing,
  // Portrait stays. Once Portrait is forbidden too, the first allowed entry of kOrientations takes
  // over.
  if (auto_rotation_allowed(current_)) return;
  // Nothing allowed at all: the screen stays as it is.
  for (ScreenOrientation candidate : kOrientations) {
    if (auto_rotation_allowed(candidate)) {
      current_ = candidate;
      return;
    }
  }
}

void Screen::set_quality_level(int level) {
  // A rejected level leaves the stored one unchanged.
  if (level < 0 || level >= kQualityLevelCount) {
    throw ArgumentOutOfRangeError("quality level " + std::to_string(level) + " is outside 0 to " +
                                  std::to_string(kQualityLevelCount - 1));
  }
  quality_level_ = level;
}

}  // namespace engine
