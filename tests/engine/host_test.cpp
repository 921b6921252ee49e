/*
 * Checks which platform gets a default host bridge, how the simulated Android host answers, and
 * which host a running player ends up with. The simulated host is driven by a map of strings, and
 * package_manager() walks it step by step to the object that holds the version field. The fixture
 * at the end starts a real player on the Android platform, first with the simulated host and then
 * with a scripted one supplied through the settings.
 */
#include "engine/host.h"

#include <gtest/gtest.h>

#include "engine/app.h"
#include "engine/player.h"
#include "player_fixture.h"
#include "scripted_host.h"

namespace {

using engine::HostBridge;
using engine::HostError;
using engine::HostObject;
using engine::PlatformKind;

constexpr const char* kStorage = "android.permission.READ_EXTERNAL_STORAGE";

TEST(DefaultHostBridge, OnlyTheAndroidPlayerHasOne) {
  for (PlatformKind kind :
       {PlatformKind::OSXPlayer, PlatformKind::WindowsPlayer, PlatformKind::IPhonePlayer, PlatformKind::LinuxPlayer,
        PlatformKind::WebGLPlayer, PlatformKind::OSXEditor, PlatformKind::WindowsEditor, PlatformKind::LinuxEditor,
        PlatformKind::Other}) {
    engine::PlayerSettings settings;
    settings.platform = kind;
    EXPECT_EQ(engine::make_default_host_bridge(settings), nullptr) << engine::platform_kind_name(kind);
  }
  engine::PlayerSettings android;
  android.platform = PlatformKind::Android;
  EXPECT_NE(engine::make_default_host_bridge(android), nullptr);
}

// Walks the host the way the shell does: class, activity, package manager.
HostObject package_manager(HostBridge& host) {
  // Each step needs the object from the one before, so the order is fixed; a failing step raises
  // HostError out of this helper.
  HostObject player_class = host.find_class(std::string(engine::kPlayerHostClass));
  HostObject activity = host.get_static_object(player_class, "currentActivity");
  return host.call_object(activity, "getPackageManager");
}

TEST(SimulatedAndroidHost, AnswersFromItsSettings) {
  // Answers are given as text, and get_int() turns "521" into the number 521.
  auto host = engine::make_simulated_android_host({{"versionCode", "521"}, {kStorage, "granted"}});
  EXPECT_EQ(host->get_int(package_manager(*host), "versionCode"), 521);
  EXPECT_TRUE(host->has_permission(kStorage));
  EXPECT_FALSE(host->has_permission("android.permission.CAMERA"));
  // A request grants nothing here: a permission without a "granted" answer stays refused
  // afterwards.
  host->request_permission("android.permission.CAMERA");
  EXPECT_FALSE(host->has_permission("android.permission.CAMERA"));
}

TEST(SimulatedAndroidHost, EveryUnknownStepRaisesHostError) {
  auto host = engine::make_simulated_android_host({{"versionCode", "not a number"}, {kStorage, "denied"}});
  EXPECT_FALSE(host->has_permission(kStorage));
  // Built by hand from the class name, so the steps below can be tried on an object of the wrong
  // kind.
  const HostObject player_class{std::string(engine::kPlayerHostClass)};
  const HostObject manager = package_manager(*host);
  EXPECT_THROW(host->find_class("com.example.Missing"), HostError);
  EXPECT_THROW(host->get_static_object(player_class, "currentApplication"), HostError);
  EXPECT_THROW(host->call_object(player_class, "getPackageManager"), HostError);
  EXPECT_THROW(host->get_int(manager, "versionName"), HostError);
  EXPECT_THROW(host->get_int(manager, "versionCode"), HostError);  // the answer is no int

  // With no answers at all the walk to the package manager still succeeds; only the field read
  // fails, and its message names both field and object.
  auto silent = engine::make_simulated_android_host({});
  try {
    silent->get_int(package_manager(*silent), "versionCode");
    FAIL() << "a host without a versionCode answer has no such field";
  } catch (const HostError& error) {
    EXPECT_STREQ(error.what(), "the host has no int field 'versionCode' on 'packageManager'");
  }
}

// Selects Android and grants the storage permission before the player starts, so a true answer can
// only come from these settings.
class AndroidPlayerTest : public halvo::testing::PlayerTest {
 protected:
  void customize(engine::PlayerSettings& settings) override {
    settings.platform = PlatformKind::Android;
    settings.host_answers = {{kStorage, "granted"}};
  }
};

TEST_F(AndroidPlayerTest, ThePlayerCarriesTheSimulatedHost) {
  ASSERT_NE(player().host(), nullptr);
  EXPECT_TRUE(player().host()->has_permission(kStorage));
}

TEST_F(AndroidPlayerTest, AHostInTheSettingsReplacesTheSimulatedOne) {
  auto scripted = std::make_shared<halvo::testing::ScriptedHost>();
  restart_player([&](engine::PlayerSettings& settings) { settings.host = scripted; });
  // Compares addresses: the player must use the very object handed in, not a copy or a wrapper.
  EXPECT_EQ(player().host(), scripted.get());
  EXPECT_FALSE(player().host()->has_permission(kStorage));
  // The whole list is compared, so the query just above must be the one call recorded, with none
  // added by the restart.
  EXPECT_EQ(scripted->calls, std::vector<std::string>{std::string("has_permission ") + kStorage});
}

}  // namespace
