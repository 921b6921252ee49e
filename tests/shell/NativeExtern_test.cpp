/*
 * Checks the NativeExtern component and its static helpers against a player whose host is a script
 * instead of a device. The fixture gives the player a ScriptedHost, Create() adds the component,
 * and the tests then compare the log and the calls the host recorded with the sequence from
 * HostWalk(). Tests that need another host restart the player with changed settings before they
 * create the component. One test goes through the boot scene instead, to see how the boot and a
 * listed component share the static instance.
 */
#include "NativeExtern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "boot_installation.h"
#include "engine/errors.h"
#include "engine/host.h"
#include "engine/player.h"
#include "engine/scene.h"
#include "engine/screen.h"
#include "player_fixture.h"
#include "scripted_host.h"

namespace {

using halvo::testing::ScriptedHost;

constexpr const char* kStorage = "android.permission.READ_EXTERNAL_STORAGE";
// Compared as a whole with the logged line, so a change of wording in the component has to be
// repeated here character for character.
const std::string kMissingLine = "有没有这个权限 android.permission.REQUEST_INSTALL_PACKAGES";

class NativeExternTest : public halvo::testing::PlayerTest {
 protected:
  // The host is shared with the fixture, so a test can set what is granted before Create() and
  // read the recorded calls afterwards. URLs go into opened_ and no browser is started.
  void customize(engine::PlayerSettings& settings) override {
    settings.platform = engine::PlatformKind::Android;
    settings.host = host_;
    settings.url_handler = [this](const std::string& url) { opened_.push_back(url); };
  }

  // The component does its work while add_component runs: the tests read the log and the host
  // calls straight after this returns, without running a frame. The scene owns the result.
  NativeExtern& Create(const std::string& name = "NativeExtern") {
    return player().scene().create_object(name).add_component<NativeExtern>();
  }

  // The expected host calls in order, ending with the permission test. The request that follows a
  // missing permission is not included, so a test that expects it appends it. Order matters,
  // because the failing-step test takes the first entries of this list as its expectation.
  std::vector<std::string> HostWalk() const {
    const std::string player_class(engine::kPlayerHostClass);
    return {"find_class " + player_class, "get_static_object " + player_class + ".currentActivity",
            "call_object currentActivity.getPackageManager", "get_int getPackageManager().versionCode",
            std::string("has_permission ") + kStorage};
  }

  std::shared_ptr<ScriptedHost> host_ = std::make_shared<ScriptedHost>();
  std::vector<std::string> opened_;
};

TEST_F(NativeExternTest, StaticsStartWithTheirDefaults) {
  EXPECT_FALSE(NativeExtern::instance);
  EXPECT_TRUE(NativeExtern::isInChina);
  EXPECT_FALSE(NativeExtern::updateFinish);
  EXPECT_FALSE(NativeExtern::启用两个Json);
  EXPECT_TRUE(NativeExtern::zipJson);
  EXPECT_EQ(NativeExtern::appVersion, "5.2.1.1");
  EXPECT_EQ(NativeExtern::serverPath, "5_2_1");
  EXPECT_EQ(NativeExtern::serverRoot, "halvo");
  EXPECT_EQ(NativeExtern::dccurateAddress, "");
}

TEST_F(NativeExternTest, CreationWithThePermissionGrantedLogsOneLineAndAsksNothing) {
  // Has to be set before Create(), since the permission is tested during creation.
  host_->granted = {kStorage};
  NativeExtern& shared = Create();
  EXPECT_EQ(NativeExtern::instance.get(), &shared);
  EXPECT_EQ(log_texts(), std::vector<std::string>{"AddAotGeneric();"});
  EXPECT_EQ(host_->calls, HostWalk());
  EXPECT_TRUE(host_->requested.empty());
  EXPECT_TRUE(shared.dicDB.empty() && shared.netAB.empty() && shared.listDB.empty());
}

// Nothing is granted here, so the five calls of the walk are followed by a sixth, the request for
// the same permission that was tested.
TEST_F(NativeExternTest, CreationWithoutThePermissionLogsTwoLinesAndRequestsItOnce) {
  Create();
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"AddAotGeneric();", kMissingLine}));
  std::vector<std::string> calls = HostWalk();
  calls.push_back(std::string("request_permission ") + kStorage);
  EXPECT_EQ(host_->calls, calls);
  EXPECT_EQ(host_->requested, std::vector<std::string>{kStorage});
}

// A failure at any of the four steps before the permission test ends the walk without a log line
// or an exception. The instance is set and the first line is logged all the same, so neither
// depends on the host.
TEST_F(NativeExternTest, AFailingHostStepEndsTheStepsSilently) {
  const std::vector<std::string> walk = HostWalk();
  // Listed in the order of HostWalk(), because the index is also used to work out how many calls
  // to expect.
  const std::string failing[] = {std::string(engine::kPlayerHostClass), "currentActivity", "getPackageManager",
                                 "versionCode"};
  for (std::size_t step = 0; step < std::size(failing); ++step) {
    auto host = std::make_shared<ScriptedHost>();
    host->failing_member = failing[step];
    // A new host starts with an empty call record, and the restarted player with an empty log, so
    // one pass does not see the lines of the pass before.
    restart_player([&](engine::PlayerSettings& settings) { settings.host = host; });
    NativeExtern& shared = Create();
    EXPECT_EQ(NativeExtern::instance.get(), &shared) << failing[step];
    EXPECT_EQ(log_texts(), std::vector<std::string>{"AddAotGeneric();"}) << failing[step];
    // The failing call is itself recorded, hence the + 1. With step 2, getPackageManager fails and
    // three calls are expected: find_class, get_static_object and call_object.
    EXPECT_EQ(host->calls, std::vector<std::string>(walk.begin(), walk.begin() + static_cast<long>(step) + 1));
    EXPECT_TRUE(host->requested.empty());
  }
}

// There is no ScriptedHost to record calls here, so the log is the evidence: had the permission
// test been reached and failed, kMissingLine would follow the first line. The last part shows this
// by supplying a versionCode, after which that line does appear.
TEST_F(NativeExternTest, WithoutAHostOrAVersionCodeNoPermissionIsTested) {
  const std::function<void(engine::PlayerSettings&)> players[] = {
      [](engine::PlayerSettings& settings) {
        settings.platform = engine::PlatformKind::LinuxPlayer;
        settings.host = nullptr;
      },
      [](engine::PlayerSettings& settings) {
        settings.host = nullptr;  // the simulated host, which has no versionCode answer
      },
  };
  for (const auto& change : players) {
    restart_player(change);
    NativeExtern& shared = Create();
    EXPECT_EQ(NativeExtern::instance.get(), &shared);
    EXPECT_EQ(log_texts(), std::vector<std::string>{"AddAotGeneric();"});
  }
  // With a versionCode the simulated host gets as far as the permission.
  restart_player([](engine::PlayerSettings& settings) {
    settings.host = nullptr;
    settings.host_answers = {{"versionCode", "521"}};
  });
  Create();
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"AddAotGeneric();", kMissingLine}));
}

// Creating a component overwrites the static instance, while dicDB and listDB belong to the
// object. After the second is destroyed the first still exists, yet the instance does not go back
// to it, and access through it throws.
TEST_F(NativeExternTest, TheNewestComponentIsTheInstanceAndEachHasItsOwnCollections) {
  NativeExtern& first = Create("first");
  first.dicDB["PASS_UPDATE"] = true;
  first.listDB.push_back("x");
  NativeExtern& second = Create("second");
  EXPECT_EQ(NativeExtern::instance.get(), &second);
  EXPECT_TRUE(second.dicDB.empty());
  EXPECT_TRUE(second.listDB.empty());
  EXPECT_EQ(first.dicDB.count("PASS_UPDATE"), 1u);

  // A destroyed instance reads as absent; nothing replaces it.
  player().scene().destroy(second.game_object());
  EXPECT_FALSE(NativeExtern::instance);
  EXPECT_THROW(NativeExtern::instance->dicDB.size(), engine::NullReferenceError);
}

class NativeExternBootTest : public halvo::testing::BootTest {};

// The boot looks for the shared-state object when it wakes; one listed after
// it in the scene file exists by then, so no second one is made.
TEST_F(NativeExternBootTest, ASharedStateObjectAfterTheBootComponentIsTheOnlyOne) {
  // The listed object is called Shared and not NativeExtern, so that the lookup by the name
  // NativeExtern below can tell it from one made by the boot.
  load_scene(R"json([
    {"name": "Main Camera", "components": [{"type": "Camera"}]},
    {"name": "Canvas", "rect": {"width": 1920, "height": 1080}, "components": [{"type": "Canvas"}],
     "children": [{"name": "Background", "components": [{"type": "Image"}]}]},
    {"name": "LoadDll", "components": [{"type": "LoadDll"}]},
    {"name": "Shared", "components": [{"type": "NativeExtern"}]}
  ])json");
  // The checks below mean something only once the boot has got this far, so a failure here ends
  // the test.
  ASSERT_TRUE(run_until_logged("StartGame"));
  EXPECT_FALSE(find("NativeExtern"));
  EXPECT_EQ(NativeExtern::instance.get(), find("Shared")->get_component<NativeExtern>());
  const std::vector<std::string> texts = log_texts();
  // Creating a component logs this line once, so the count equals the number of components
  // created, whatever their objects are called.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "AddAotGeneric();"), 1);
}

// Collects up to three digits from left to right, skips other characters and fills up with zeros
// on the right. "5.2" gives 5, 2, 0 and so 520; "0.5" gives 0, 5, 0, which as a number is 50;
// "v1-b2_c3d4" stops after the 3. Text without digits gives 0.
TEST_F(NativeExternTest, ExtractFirstThreeDigits) {
  struct Case {
    std::string text;
    int value;
  };
  const Case cases[] = {
      {"5.2.1.1", 521}, {"5.2", 520}, {"7", 700},  {"0.0.1", 1},          {"1234", 123},
      {"12", 120},      {"abc", 0},   {"", 0},     {"0.5", 50},           {"v1-b2_c3d4", 123},
      {"²³¹9", 900},  // digits of other kinds up to U+00FF are skipped
  };
  for (const Case& test : cases) {
    EXPECT_EQ(NativeExtern::ExtractFirstThreeDigits(test.text), test.value) << test.text;
  }
  // A decimal digit of another script is neither skipped nor converted: it raises FormatError when
  // met among the first three digits, as in "5.２.1", where it is the second.
  for (const char* foreign : {"１.2.3", "5.２.1", "٣.1", "v٥"}) {  // full-width and Arabic-Indic digits
    EXPECT_THROW(NativeExtern::ExtractFirstThreeDigits(std::string(foreign)), engine::FormatError) << foreign;
  }
  // A foreign digit after the third digit is never looked at.
  EXPECT_EQ(NativeExtern::ExtractFirstThreeDigits(std::string("1.2.3.٤")), 123);
  // An absent string raises, unlike an empty one, which gives 0.
  EXPECT_THROW(NativeExtern::ExtractFirstThreeDigits(std::nullopt), engine::NullReferenceError);
}

TEST_F(NativeExternTest, OrientationCodeAndUrl) {
  using engine::ScreenOrientation;
  // LandscapeLeft is the one orientation of the four with code 2; the others share code 1.
  const std::pair<ScreenOrientation, int> cases[] = {{ScreenOrientation::LandscapeLeft, 2},
                                                     {ScreenOrientation::LandscapeRight, 1},
                                                     {ScreenOrientation::Portrait, 1},
                                                     {ScreenOrientation::PortraitUpsideDown, 1}};
  for (const auto& [orientation, code] : cases) {
    player().screen().set_fixed_orientation(orientation);
    EXPECT_EQ(NativeExtern::GetOrientation(), code) << engine::screen_orientation_name(orientation);
  }
  // Spaces, quotes and semicolons must reach the handler unchanged, with no escaping or splitting
  // on the way.
  NativeExtern::OpenURL("https://example.com/a b?x=1&y='2';rm -rf");
  EXPECT_EQ(opened_, std::vector<std::string>{"https://example.com/a b?x=1&y='2';rm -rf"});
  NativeExtern::GetAppVersion();
  NativeExtern::TestATO_System();
  // No component is created in this test, so even the creation line is absent and the log shows
  // that these static calls write nothing.
  EXPECT_TRUE(log_texts().empty());
}

}  // namespace
