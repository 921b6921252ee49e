/*
 * Simulates an Android host as a small graph of objects named by string ids. A caller gets a class
 * object from find_class, follows a static field and then a method, and reads an integer from the
 * object it reaches. Integer and permission answers come from one map handed over at construction.
 * Steps outside the graph throw HostError, while an unknown permission simply reads as not
 * granted.
 */
#include "engine/host.h"

#include <array>
#include <charconv>

#include "engine/player.h"

namespace engine {

namespace {

// One member of the simulated object graph: from.member gives to.
struct Link {
  std::string_view from;
  std::string_view member;
  std::string_view to;
};

// The whole walk: currentActivity on the kPlayerHostClass object gives "activity", and
// getPackageManager on that gives "packageManager", the one id get_int accepts.
constexpr std::array<Link, 1> kStaticFields{{{kPlayerHostClass, "currentActivity", "activity"}}};
constexpr std::array<Link, 1> kMethods{{{"activity", "getPackageManager", "packageManager"}}};

template <std::size_t N>
HostObject follow(const std::array<Link, N>& links, const HostObject& from, const std::string& member,
                  std::string_view what) {
  for (const Link& link : links) {
    if (link.from == from.id && link.member == member) return {std::string(link.to)};
  }
  throw HostError("the host has no " + std::string(what) + " '" + member + "' on '" + from.id + "'");
}

class SimulatedAndroidHost final : public HostBridge {
 public:
  explicit SimulatedAndroidHost(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {}

  HostObject find_class(const std::string& class_name) override {
    if (class_name != kPlayerHostClass) throw HostError("the host has no class '" + class_name + "'");
    return {class_name};
  }

  HostObject get_static_object(const HostObject& host_class, const std::string& field) override {
    return follow(kStaticFields, host_class, field, "static field");
  }

  HostObject call_object(const HostObject& object, const std::string& method) override {
    return follow(kMethods, object, method, "method");
  }

  int get_int(const HostObject& object, const std::string& field) override {
    const auto answer = answers_.find(field);
    if (object.id != "packageManager" || field != "versionCode" || answer == answers_.end()) {
      throw HostError("the host has no int field '" + field + "' on '" + object.id + "'");
    }
    int value = 0;
    const std::string& text = answer->second;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "12a" yields 12 without an error;
    // comparing end with the end of the text rejects it. An empty text fails through error.
    if (error != std::errc() || end != text.data() + text.size()) {
      throw HostError("the simulated host's answer for '" + field + "' is not an int: '" + text + "'");
    }
    return value;
  }

  bool has_permission(const std::string& permission) override {
    const auto answer = answers_.find(permission);
    // Any text other than exactly "granted" counts as denied, as does a missing entry.
    return answer != answers_.end() && answer->second == "granted";
  }

  // The simulated user never answers the dialog, so the grant stays as set.
  void request_permission(const std::string&) override {}

 private:
  std::map<std::string, std::string> answers_;
};

}  // namespace

std::shared_ptr<HostBridge> make_simulated_android_host(std::map<std::string, std::string> answers) {
  return std::make_shared<SimulatedAndroidHost>(std::move(answers));
}

std::shared_ptr<HostBridge> make_default_host_bridge(const PlayerSettings& settings) {
  // Other platforms get a null bridge, so callers must test the result.
  if (settings.platform != PlatformKind::Android) return nullptr;
  return make_simulated_android_host(settings.host_answers);
}

}  // namespace engine
