/*
 * Answers what an application asks about its surroundings, maps platform kinds to names and back,
 * and passes URLs to a handler. The name functions share one table, so every listed name parses
 * back to its kind. Application is filled from the player settings and reads the time from the
 * clock it is given.
 */
#include "engine/app.h"

#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "engine/clock.h"
#include "engine/log.h"
#include "engine/player.h"

extern char** environ;

namespace engine {

namespace {

// The count must match the rows: too many fail to compile, while too few leave blank rows whose
// empty name would parse as a kind.
constexpr std::array<std::pair<PlatformKind, std::string_view>, 10> kPlatformNames{{
    {PlatformKind::OSXPlayer, "OSXPlayer"},
    {PlatformKind::WindowsPlayer, "WindowsPlayer"},
    {PlatformKind::IPhonePlayer, "IPhonePlayer"},
    {PlatformKind::Android, "Android"},
    {PlatformKind::LinuxPlayer, "LinuxPlayer"},
    {PlatformKind::WebGLPlayer, "WebGLPlayer"},
    {PlatformKind::OSXEditor, "OSXEditor"},
    {PlatformKind::WindowsEditor, "WindowsEditor"},
    {PlatformKind::LinuxEditor, "LinuxEditor"},
    {PlatformKind::Other, "Other"},
}};

}  // namespace

std::string_view platform_kind_name(PlatformKind kind) {
  for (const auto& [known, name] : kPlatformNames) {
    if (known == kind) return name;
  }
  return "Other";
}

std::optional<PlatformKind> parse_platform_kind(std::string_view name) {
  for (const auto& [kind, known] : kPlatformNames) {
    if (known == name) return kind;
  }
  // Matching is exact, so "android" gives nothing.
  return std::nullopt;
}

std::vector<std::string_view> platform_kind_names() {
  std::vector<std::string_view> names;
  for (const auto& entry : kPlatformNames) names.push_back(entry.second);
  return names;
}

void open_url_with_system_handler(const std::string& url) {
  // The URL is one argument of xdg-open: no shell ever sees it.
  std::string program = "xdg-open";
  // A copy, since argv needs writable characters and url is const.
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  // The error number is the return value; errno is not used.
  const int error = posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ);
  if (error != 0) {
    if (Player* current = current_player()) {
      current->log().error("cannot open the URL with xdg-open: " + std::string(std::strerror(error)));
    }
    return;
  }
  // Reaped away from the caller, so that a slow handler never stalls a frame.
  std::thread([child] {
    int status = 0;
    // Without this wait, a finished child would stay a zombie for as long as the process runs.
    waitpid(child, &status, 0);
  }).detach();
}

// An unset handler is replaced here, so open_url can call it untested.
Application::Application(const PlayerSettings& settings, const Clock& clock)
    : streaming_assets_path_(settings.packaged_data_folder),
      persistent_data_path_(settings.data_folder),
      identifier_(settings.application_identifier),
      platform_(settings.platform),
      culture_(settings.culture),
      url_handler_(settings.url_handler ? settings.url_handler : UrlHandler(open_url_with_system_handler)),
      clock_(clock) {}

void Application::open_url(const std::string& url) const { url_handler_(url); }

// Float keeps 24 significant bits: from 131,072 seconds, about 36 hours, neighbouring values lie
// 1/64 second apart.
float Application::realtime_since_startup() const { return static_cast<float>(clock_.now()); }

}  // namespace engine
