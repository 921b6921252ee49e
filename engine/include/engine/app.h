#pragma once
// Application facts: folders, identity, the running platform, culture, the
// system URL handler and real time since start-up.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class Clock;
struct PlayerSettings;

// The six players with a platform folder name, the three desktop editors,
// and everything else.
enum class PlatformKind {
  OSXPlayer,
  WindowsPlayer,
  IPhonePlayer,
  Android,
  LinuxPlayer,
  WebGLPlayer,
  OSXEditor,
  WindowsEditor,
  LinuxEditor,
  Other,
};

std::string_view platform_kind_name(PlatformKind kind);
std::optional<PlatformKind> parse_platform_kind(std::string_view name);
// Every kind's name, in the order above.
std::vector<std::string_view> platform_kind_names();

using UrlHandler = std::function<void(const std::string& url)>;

// Opens a URL with xdg-open, the URL passed as one argument, no shell.
void open_url_with_system_handler(const std::string& url);

class Application {
 public:
  Application(const PlayerSettings& settings, const Clock& clock);

  // Folders without a trailing separator.
  const std::string& streaming_assets_path() const { return streaming_assets_path_; }
  const std::string& persistent_data_path() const { return persistent_data_path_; }
  const std::string& identifier() const { return identifier_; }
  PlatformKind platform() const { return platform_; }
  // ICU locale name, such as "en-US" or "tr-TR".
  const std::string& culture() const { return culture_; }
  void set_culture(std::string culture) { culture_ = std::move(culture); }

  void open_url(const std::string& url) const;
  float realtime_since_startup() const;

 private:
  std::string streaming_assets_path_;
  std::string persistent_data_path_;
  std::string identifier_;
  PlatformKind platform_;
  std::string culture_;
  UrlHandler url_handler_;
  const Clock& clock_;
};

}  // namespace engine
