#pragma once
// The shared-state component: statics and collections that the boot and the
// loaded code share, and a few small host operations for the loaded code.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/scene.h"
#include "engine/script_bindings.h"

// A value the loaded code keeps in dicDB or netAB. nil, booleans, numbers
// and strings are held as C++ values, which the shell can read; every other
// Lua value (a table, a function, an object, a coroutine) is held by
// reference, so the loaded code gets back the very value it stored, for as
// long as it is stored.
struct SharedValue
    : std::variant<std::monostate, bool, std::int64_t, double, std::string, engine::script::HeldValue> {
  using variant::variant;
};

class NativeExtern final : public engine::Component {
 public:
  // The newest live shared-state component; set on creation, never cleared.
  inline static engine::Ref<NativeExtern> instance;
  inline static bool isInChina = true;
  // The shared completion flag of the stage screens.
  inline static bool updateFinish = false;
  inline static bool 启用两个Json = false;
  inline static bool zipJson = true;
  inline static std::string appVersion = "5.2.1.1";
  // Put in front of every code module's file name.
  inline static std::string serverPath = "5_2_1";
  inline static std::string serverRoot = "halvo";
  inline static std::string dccurateAddress = "";

  // The key "PASS_UPDATE" (any value) makes the boot pass the patch screen.
  std::map<std::string, SharedValue> dicDB;
  std::map<std::string, SharedValue> netAB;
  std::vector<std::string> listDB;

  std::string_view type_name() const override { return "NativeExtern"; }
  std::shared_ptr<engine::Component> clone() const override;

  // 2 when the screen shows landscape-left, else 1.
  static int GetOrientation();
  static void GetAppVersion();
  static void TestATO_System();
  // Hands the URL, unchanged, to the system handler.
  static void OpenURL(const std::string& url);
  // The first three decimal digits of text as a number, padded with '0'
  // ("5.2" gives 520). A digit of another script raises FormatError; an
  // absent text raises NullReferenceError.
  static int ExtractFirstThreeDigits(const std::optional<std::string>& text);

 protected:
  void awake() override;

 private:
  void AddAotGeneric();
};
