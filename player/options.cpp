#include "options.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "engine/app.h"

namespace halvo::player {

namespace {

// $XDG_DATA_HOME/halvo/<identifier>, as desktop programs keep their data.
std::string default_data_folder(const std::string& identifier) {
  if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home && *data_home) {
    return std::string(data_home) + "/halvo/" + identifier;
  }
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/share/halvo/" + identifier;
}

// Absolute and normal, without a trailing separator.
std::string absolute_folder(const std::string& folder) {
  std::filesystem::path path = std::filesystem::absolute(folder).lexically_normal();
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
  return path.string();
}

std::vector<std::string> platform_names() {
  const auto names = engine::platform_kind_names();
  return {names.begin(), names.end()};
}

std::string joined_platform_names() {
  std::string joined;
  for (const std::string& name : platform_names()) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}

}  // namespace

ParsedOptions parse_options(int argc, char** argv) {
  CLI::App app{"halvo-player: runs a scene on the Halvo player platform, printing its log as it goes."};
  Options options;
  engine::PlayerSettings& settings = options.settings;
  std::string platform = std::string(engine::platform_kind_name(settings.platform));
  std::string screen = std::to_string(settings.screen_width) + "x" + std::to_string(settings.screen_height);
  std::uint64_t frames = 0;
  double seconds = 0.0;
  std::string until = "handover";
  std::vector<std::string> host_answers;

  app.add_option("--scene", options.scene_file,
                 std::string("scene file (JSON) to load (default: the installation's boot scene, ") + kBootSceneFile +
                     " in the packaged-data folder)")
      ->check(CLI::ExistingFile);
  settings.packaged_data_folder = std::filesystem::current_path().string();
  app.add_option("--packaged", settings.packaged_data_folder,
                 "packaged-data folder, the read-only files of the installation (default: the current folder)")
      ->check(CLI::ExistingDirectory);
  app.add_option("--data", settings.data_folder,
                 "writable data folder of this installation, which also holds its preferences "
                 "(default: $XDG_DATA_HOME/halvo/<identifier>)");
  app.add_option("--platform", platform, "platform kind: " + joined_platform_names())
      ->check(CLI::IsMember(platform_names()))
      ->capture_default_str();
  app.add_option("--host-answer", host_answers,
                 "what the simulated Android host answers, KEY=VALUE, repeatable: versionCode=N, or a permission "
                 "name=granted (default: versionCode=521, no permission granted)")
      ->check(CLI::Validator(
          [](std::string& value) {
            const auto equals = value.find('=');
            return equals != std::string::npos && equals > 0 ? std::string() : "expected KEY=VALUE";
          },
          "KEY=VALUE"));
  app.add_option("--identifier", settings.application_identifier, "application identifier")->capture_default_str();
  app.add_option("--culture", settings.culture, "current culture, an ICU locale name such as tr-TR")
      ->capture_default_str();
  app.add_option("--screen", screen, "screen size in pixels, WIDTHxHEIGHT")
      ->check(CLI::Validator(
          [](std::string& value) {
            static const std::regex size(R"([1-9][0-9]{0,4}x[1-9][0-9]{0,4})");
            return std::regex_match(value, size) ? std::string() : "expected WIDTHxHEIGHT, such as 1920x1080";
          },
          "WxH"))
      ->capture_default_str();
  app.add_option("--fps", options.frames_per_second, "frames per second; 0 runs frames as fast as possible")
      ->check(CLI::Range(0.0, 10000.0))
      ->capture_default_str();
  auto* until_option =
      app.add_option("--until", until,
                     "handover: stop once the boot has handed over to the game (status 0), or with a failure when "
                     "the boot ends by one or stalls; interrupt: run on until interrupted (Ctrl-C)")
          ->check(CLI::IsMember({"handover", "interrupt"}))
          ->capture_default_str();
  app.add_option("--stall", options.stop.stall_seconds,
                 "with --until handover: seconds of real time without a new log line after which the boot counts "
                 "as stalled")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  auto* frames_option = app.add_option("--frames", frames, "stop after this many frames")->check(CLI::PositiveNumber);
  auto* seconds_option =
      app.add_option("--seconds", seconds, "stop after this many seconds of real time")->check(CLI::PositiveNumber);
  frames_option->excludes(seconds_option);
  until_option->excludes(frames_option)->excludes(seconds_option);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return {std::nullopt, status == 0 ? 0 : 2};
  }

  settings.platform = *engine::parse_platform_kind(platform);
  // Absolute folders, so that paths the shell builds from them mean the same
  // wherever they are compared or opened.
  settings.packaged_data_folder = absolute_folder(settings.packaged_data_folder);
  if (settings.data_folder.empty()) settings.data_folder = default_data_folder(settings.application_identifier);
  settings.data_folder = absolute_folder(settings.data_folder);
  settings.host_answers["versionCode"] = "521";
  for (const std::string& answer : host_answers) {
    const auto equals = answer.find('=');
    settings.host_answers[answer.substr(0, equals)] = answer.substr(equals + 1);
  }
  if (options.scene_file.empty()) {
    options.scene_file = (std::filesystem::path(settings.packaged_data_folder) / kBootSceneFile).string();
    if (!std::filesystem::is_regular_file(options.scene_file)) {
      std::fprintf(stderr,
                   "halvo-player: the packaged-data folder %s holds no boot scene %s; give --packaged or --scene\n",
                   settings.packaged_data_folder.c_str(), kBootSceneFile);
      return {std::nullopt, 2};
    }
  }
  const auto cross = screen.find('x');
  settings.screen_width = std::stoi(screen.substr(0, cross));
  settings.screen_height = std::stoi(screen.substr(cross + 1));
  if (until == "interrupt") options.stop.kind = StopRule::Kind::RunOn;
  if (*frames_option) options.stop = {StopRule::Kind::AfterFrames, frames, 0.0};
  if (*seconds_option) options.stop = {StopRule::Kind::AfterSeconds, 0, seconds};
  return {std::move(options), 0};
}

}  // namespace halvo::player
