#pragma once
// The host bridge: calls into the host system that the player runs on (the
// Android host). Absent (Player::host() is null) on every platform kind but
// the Android player. Every failure raises HostError.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/errors.h"

namespace engine {

struct PlayerSettings;

class HostError : public Error {
 public:
  using Error::Error;
};

// A class or object of the host, as the bridge hands it out; what the id
// means is the bridge's own.
struct HostObject {
  std::string id;
  bool operator==(const HostObject&) const = default;
};

// The player's host class, which holds the running activity in its static
// field "currentActivity".
inline constexpr std::string_view kPlayerHostClass = "com.halvo.player.PlayerActivity";

class HostBridge {
 public:
  virtual ~HostBridge() = default;

  virtual HostObject find_class(const std::string& class_name) = 0;
  virtual HostObject get_static_object(const HostObject& host_class, const std::string& field) = 0;
  // Calls a method without arguments that returns an object.
  virtual HostObject call_object(const HostObject& object, const std::string& method) = 0;
  virtual int get_int(const HostObject& object, const std::string& field) = 0;

  // Run-time permissions such as "android.permission.READ_EXTERNAL_STORAGE".
  virtual bool has_permission(const std::string& permission) = 0;
  // Asks the user; returns at once, without the answer.
  virtual void request_permission(const std::string& permission) = 0;
};

// The simulated Android host, answering from answers (see docs/services.md):
//   "versionCode"  the int field of the package manager; no such field when absent
//   a permission   "granted" when granted; anything else, or absent, is not granted
std::shared_ptr<HostBridge> make_simulated_android_host(std::map<std::string, std::string> answers);

// The simulated host on the Android player kind, from PlayerSettings::host_answers;
// null on every other kind.
std::shared_ptr<HostBridge> make_default_host_bridge(const PlayerSettings& settings);

}  // namespace engine
