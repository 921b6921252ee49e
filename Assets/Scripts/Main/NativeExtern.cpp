#include "NativeExtern.h"

#include "AOTGenericReferences.h"
#include "engine/errors.h"
#include "engine/host.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/property.h"
#include "engine/screen.h"
#include "engine/text.h"

std::shared_ptr<engine::Component> NativeExtern::clone() const {
  // A copy is a new component: its dictionaries start empty, as they are
  // not part of the saved fields; the list of texts is.
  auto copy = std::make_shared<NativeExtern>();
  copy->listDB = listDB;
  return copy;
}

void NativeExtern::awake() {
  instance = engine::Ref<NativeExtern>(this);
  AddAotGeneric();
}

void NativeExtern::AddAotGeneric() {
  try {
    engine::log_info("AddAotGeneric();");
    [[maybe_unused]] AOTGenericReferences references;

    engine::HostBridge* host = engine::player().host();
    if (!host) throw engine::NullReferenceError("this platform has no host bridge");
    const engine::HostObject player_class = host->find_class(std::string(engine::kPlayerHostClass));
    const engine::HostObject activity = host->get_static_object(player_class, "currentActivity");
    const engine::HostObject package_manager = host->call_object(activity, "getPackageManager");
    host->get_int(package_manager, "versionCode");

    const std::string storage = "android.permission.READ_EXTERNAL_STORAGE";
    if (!host->has_permission(storage)) {
      engine::log_info("有没有这个权限 android.permission.REQUEST_INSTALL_PACKAGES");
      host->request_permission(storage);
    }

    // Makes the framework's bool property exist for the loaded code.
    engine::Property<bool> property([] { return false; }, [](const bool&) {});
  } catch (...) {
    // Creation goes on whatever the host does.
  }
}

int NativeExtern::GetOrientation() {
  return engine::player().screen().orientation() == engine::ScreenOrientation::LandscapeLeft ? 2 : 1;
}

void NativeExtern::GetAppVersion() {}

void NativeExtern::TestATO_System() {}

void NativeExtern::OpenURL(const std::string& url) { engine::player().app().open_url(url); }

int NativeExtern::ExtractFirstThreeDigits(const std::optional<std::string>& text) {
  if (!text) throw engine::NullReferenceError("ExtractFirstThreeDigits was given no text");
  std::u32string digits;
  for (char32_t c : engine::to_code_points(*text)) {
    const bool digit = c <= 0xFF ? (c >= U'0' && c <= U'9') : engine::is_decimal_digit(c);
    if (!digit) continue;
    digits += c;
    if (digits.size() == 3) break;
  }
  digits.resize(3, U'0');
  int value = 0;
  for (char32_t c : digits) {
    if (c < U'0' || c > U'9') {
      throw engine::FormatError("the digits of '" + *text + "' are not all ASCII digits: no number can be parsed");
    }
    value = value * 10 + static_cast<int>(c - U'0');
  }
  return value;
}
