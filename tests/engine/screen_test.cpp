/*
 * Checks how the screen chooses its orientation and guards its quality level. The shown
 * orientation results from the mode, the set of allowed orientations and the last one the device
 * reported, and it is worked out again when one of these changes. One test reads the player's
 * screen to see the settings arrive; the others build a Screen directly from a width and height.
 */
#include "engine/screen.h"

#include <gtest/gtest.h>

#include "engine/errors.h"
#include "engine/player.h"
#include "player_fixture.h"

namespace {

using engine::OrientationMode;
using engine::Screen;
using engine::ScreenOrientation;

class ScreenTest : public halvo::testing::PlayerTest {
 protected:
  // A size set here, so that the test can tell that the settings reached the screen.
  void customize(engine::PlayerSettings& settings) override {
    settings.screen_width = 2400;
    settings.screen_height = 1600;
  }
};

TEST_F(ScreenTest, StartsFromThePlayerSettings) {
  Screen& screen = player().screen();
  EXPECT_EQ(screen.width(), 2400);
  EXPECT_EQ(screen.height(), 1600);
  EXPECT_EQ(screen.orientation_mode(), OrientationMode::AutoRotation);
  EXPECT_EQ(screen.orientation(), ScreenOrientation::LandscapeLeft);
  EXPECT_EQ(screen.quality_level(), 0);
  // The starting orientation follows the shape: taller than wide gives portrait, while 2400 by
  // 1600 gives landscape.
  EXPECT_EQ(Screen(600, 800).orientation(), ScreenOrientation::Portrait);
}

TEST(Screen, AutoRotationFollowsTheDeviceOnlyIntoAllowedOrientations) {
  Screen screen(800, 600);
  screen.set_auto_rotation_allowed(ScreenOrientation::Portrait, false);
  screen.set_auto_rotation_allowed(ScreenOrientation::PortraitUpsideDown, false);
  EXPECT_FALSE(screen.auto_rotation_allowed(ScreenOrientation::Portrait));
  EXPECT_TRUE(screen.auto_rotation_allowed(ScreenOrientation::LandscapeRight));

  screen.set_device_orientation(ScreenOrientation::LandscapeRight);
  EXPECT_EQ(screen.orientation(), ScreenOrientation::LandscapeRight);
  screen.set_device_orientation(ScreenOrientation::Portrait);
  EXPECT_EQ(screen.orientation(), ScreenOrientation::LandscapeRight);  // stays where it was

  // Forbidding the orientation it shows moves it to the first allowed one.
  screen.set_auto_rotation_allowed(ScreenOrientation::LandscapeRight, false);
  EXPECT_EQ(screen.orientation(), ScreenOrientation::LandscapeLeft);

  // With nothing allowed the screen stays as it is.
  screen.set_auto_rotation_allowed(ScreenOrientation::LandscapeLeft, false);
  EXPECT_EQ(screen.orientation(), ScreenOrientation::LandscapeLeft);
  // Portrait is now the sole allowed orientation, so allowing it moves the screen at once, without
  // a new device report.
  screen.set_auto_rotation_allowed(ScreenOrientation::Portrait, true);
  EXPECT_EQ(screen.orientation(), ScreenOrientation::Portrait);
}

TEST(Screen, AFixedOrientationIgnoresTheDeviceUntilAutoRotationReturns) {
  Screen screen(800, 600);
  screen.set_fixed_orientation(ScreenOrientation::PortraitUpsideDown);
  EXPECT_EQ(screen.orientation_mode(), OrientationMode::Fixed);
  // The report is ignored while the orientation is fixed but not lost: returning to auto rotation
  // shows LandscapeRight without a further report.
  screen.set_device_orientation(ScreenOrientation::LandscapeRight);
  EXPECT_EQ(screen.orientation(), ScreenOrientation::PortraitUpsideDown);
  screen.set_auto_rotation();
  EXPECT_EQ(screen.orientation_mode(), OrientationMode::AutoRotation);
  EXPECT_EQ(screen.orientation(), ScreenOrientation::LandscapeRight);
}

TEST(Screen, QualityLevelOutsideTheInstallationsLevelsIsRefused) {
  Screen screen(800, 600);
  screen.set_quality_level(Screen::kQualityLevelCount - 1);
  EXPECT_EQ(screen.quality_level(), Screen::kQualityLevelCount - 1);
  // Tries the nearest value on each side of the valid range, 0 to the count minus 1. A refused
  // value leaves the earlier level in place.
  for (int bad : {-1, Screen::kQualityLevelCount}) {
    EXPECT_THROW(screen.set_quality_level(bad), engine::ArgumentOutOfRangeError) << bad;
  }
  EXPECT_EQ(screen.quality_level(), Screen::kQualityLevelCount - 1);
}

}  // namespace
