/*
 * Turns the command line into an Options value, or into an exit status when there is nothing to
 * run. CLI11 checks each text while it parses; the choices that need converting (platform, screen,
 * stop rule, sizes in MiB) wait in local variables and move into the settings after a successful
 * parse. One NumberRule drives the parsing, the range check and the wording of a numeric option.
 * The steps after the parse depend on their order: the packaged folder is made absolute first,
 * because the default data folder is named by a hash of it and the default boot scene is looked up
 * in it.
 */
#include "options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "engine/app.h"

namespace halvo::player {

namespace {

// 64-bit FNV-1a: short, stable across builds and machines.
std::string folder_hash(const std::string& folder) {
  std::uint64_t hash = 14695981039346656037ull;
  // Read as unsigned char, so that a byte above 127 is not sign-extended before the XOR; the hash
  // would otherwise depend on whether plain char is signed.
  for (const unsigned char c : folder) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  // Sixteen hexadecimal digits and the terminator; the zero padding gives every hash the same
  // length.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// <data home>/halvo/<identifier>/<hash of the packaged folder>, as desktop
// programs keep their data, one folder per installation: two installations
// with the same identifier must not load each other's downloaded modules.
std::string default_data_folder(const std::string& identifier, const std::string& packaged_folder) {
  std::string data_home;
  // A variable that is set but empty counts as not set, here and for HOME below.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    data_home = xdg;
  } else {
    const char* home = std::getenv("HOME");
    // With no HOME either, the result starts with "./.local/share" and is relative; parse_options
    // makes it absolute against the current folder.
    data_home = std::string(home && *home ? home : ".") + "/.local/share";
  }
  // The hash is taken over the text of the path, so the caller passes it through absolute_folder
  // first; "game" and "./game/" would otherwise give one installation two data folders.
  return data_home + "/halvo/" + identifier + "/" + folder_hash(packaged_folder);
}

// Absolute and normal, without a trailing separator.
std::string absolute_folder(const std::string& folder) {
  // Works on the text alone: the folder need not exist, and symbolic links stay as they were
  // spelled.
  std::filesystem::path path = std::filesystem::absolute(folder).lexically_normal();
  // A path with a trailing separator has an empty file name, and its parent is the same path
  // without it: "/srv/game/" becomes "/srv/game". The root "/" is kept as it is.
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
  return path.string();
}

// Feeds both the check of --platform and its help text, so the names offered and the names
// accepted are the same list.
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

// What a numeric option accepts.
struct NumberRule {
  // Read as an unsigned 64-bit integer, so a sign, a fraction or an exponent is refused.
  bool whole;
  // Plural noun that follows "of" in the messages, as in "a number of seconds above 0".
  std::string unit;
  double low;
  // False makes low itself invalid, as for a duration that must be longer than 0.
  bool low_included;
  // Included in the range; without it just the number type sets the limit.
  std::optional<double> high;
};

// Drops trailing zeros, so 60.0 reads "60", and 15 digits keep 1048576 from turning into an
// exponent.
std::string number_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// Words the rule for the help text and the error message alike: whole MiB with low 1 and high
// 1048576 gives "a whole number of MiB from 1 to 1048576".
std::string expected_text(const NumberRule& rule) {
  std::string text = std::string(rule.whole ? "a whole number" : "a number") + " of " + rule.unit;
  // The rules here that exclude their low bound have no high one, so the phrase ends with the low.
  if (!rule.low_included) return text + " above " + number_text(rule.low);
  if (!rule.high) return text + ", " + number_text(rule.low) + " or more";
  return text + " from " + number_text(rule.low) + " to " + number_text(*rule.high);
}

// The value in range, or none; whole numbers are plain decimal digits.
std::optional<double> parse_number(const std::string& text, const NumberRule& rule) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  double value = 0.0;
  if (rule.whole) {
    std::uint64_t whole = 0;
    const auto [stop, error] = std::from_chars(begin, end, whole);
    // from_chars stops at the first character it cannot use, so "12abc" is caught by stop != end;
    // a number too large for 64 bits comes back as an error.
    if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
    value = static_cast<double>(whole);
  } else {
    const auto [stop, error] = std::from_chars(begin, end, value);
    // from_chars also reads "inf" and "nan", which no option here can work with.
    if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  }
  // With low 0, --fps 0 passes because its low is included, while --stall 0 is refused.
  const bool above_low = rule.low_included ? value >= rule.low : value > rule.low;
  if (!above_low || (rule.high && value > *rule.high)) return std::nullopt;
  return value;
}

// A numeric option stored into target once it passed its rule, whose
// message says what is expected instead of the type's whole range.
template <class T>
CLI::Option* add_number(CLI::App& app, const std::string& name, T& target, NumberRule rule, std::string description) {
  // The option takes its text as a string, so CLI11 does no conversion with messages of its own.
  // The callback keeps a reference to target, which must therefore outlive app.parse; the rule is
  // copied.
  auto* option = app.add_option_function<std::string>(
      name,
      [&target, rule](const std::string& text) {
        // Reads the digits again straight into the integer, since the double from parse_number is
        // rounded above 2^53.
        if (rule.whole) {
          (void)std::from_chars(text.data(), text.data() + text.size(), target);
        } else {
          // The dereference relies on the check below: CLI11 runs it before this callback, with
          // the same text and rule, so a value is there.
          target = static_cast<T>(*parse_number(text, rule));
        }
      },
      description + " (" + expected_text(rule) + ")");
  option->check(CLI::Validator(
      [rule](std::string& text) {
        // CLI11 takes an empty string as passed and anything else as the error message.
        return parse_number(text, rule) ? std::string() : "expected " + expected_text(rule) + ", not \"" + text + "\"";
      },
      ""));
  option->type_name(rule.whole ? "UINT" : "NUMBER");
  return option;
}

}  // namespace

ParsedOptions parse_options(int argc, char** argv) {
  CLI::App app{"halvo-player: runs a scene on the Halvo player platform, printing its log as it goes."};
  app.set_version_flag("--version", std::string("halvo-player ") + HALVO_VERSION);
  Options options;
  engine::PlayerSettings& settings = options.settings;
  // The platform and the screen start from the engine's own defaults, so the help shows them and
  // an option left out converts back to the same value.
  std::string platform = std::string(engine::platform_kind_name(settings.platform));
  std::string screen = std::to_string(settings.screen_width) + "x" + std::to_string(settings.screen_height);
  std::uint64_t frames = 0;
  double seconds = 0.0;
  std::string until = "handover";
  std::vector<std::string> host_answers;
  // Shown and read in whole MiB and shifted back after the parse, so a default in the settings has
  // to be a whole number of MiB to come through unchanged.
  std::uint64_t max_file_mib = settings.max_file_bytes >> 20;
  std::uint64_t max_inflated_mib = settings.max_inflated_bytes >> 20;

  app.add_option("--scene", options.scene_file,
                 std::string("scene file (JSON) to load (default: the installation's boot scene, ") + kBootSceneFile +
                     " in the packaged-data folder)")
      ->check(CLI::ExistingFile);
  // Stored before the parse, which overwrites it when --packaged is given.
  settings.packaged_data_folder = std::filesystem::current_path().string();
  app.add_option("--packaged", settings.packaged_data_folder,
                 "packaged-data folder, the read-only files of the installation (default: the current folder)")
      ->check(CLI::ExistingDirectory);
  // No default is set here because it depends on the identifier and the packaged folder, both
  // settled after the parse. The folder is not required to exist.
  app.add_option("--data", settings.data_folder,
                 "writable data folder of this installation, which also holds its preferences "
                 "(default: $XDG_DATA_HOME/halvo/<identifier>/<hash of the packaged folder>, one per installation)");
  app.add_option("--platform", platform, "platform kind: " + joined_platform_names())
      ->check(CLI::IsMember(platform_names()))
      ->capture_default_str();
  app.add_option("--host-answer", host_answers,
                 "what the simulated Android host answers, KEY=VALUE, repeatable: versionCode=N, or a permission "
                 "name=granted (default: versionCode=521, no permission granted)")
      ->check(CLI::Validator(
          [](std::string& value) {
            const auto equals = value.find('=');
            // Refuses an empty key but allows an empty value: "name=" passes, "=granted" does not.
            return equals != std::string::npos && equals > 0 ? std::string() : "expected KEY=VALUE";
          },
          "KEY=VALUE"));
  app.add_option("--external-storage", settings.external_storage_folder,
                 "with --platform Android: the folder of the device's shared external storage, which the loaded "
                 "code may read once the host grants android.permission.READ_EXTERNAL_STORAGE (default: none)")
      ->check(CLI::ExistingDirectory);
  app.add_option("--identifier", settings.application_identifier, "application identifier")->capture_default_str();
  app.add_option("--culture", settings.culture, "current culture, an ICU locale name such as tr-TR")
      ->capture_default_str();
  app.add_option("--screen", screen, "screen size in pixels, WIDTHxHEIGHT")
      ->check(CLI::Validator(
          [](std::string& value) {
            // One to five digits without a leading zero, so neither side can be 0 and the
            // std::stoi calls after the parse cannot overflow.
            static const std::regex size(R"([1-9][0-9]{0,4}x[1-9][0-9]{0,4})");
            return std::regex_match(value, size) ? std::string() : "expected WIDTHxHEIGHT, such as 1920x1080";
          },
          "WxH"))
      ->capture_default_str();
  add_number(app, "--fps", options.frames_per_second, {false, "frames per second", 0.0, true, 10000.0},
             "frames per second; 0 runs frames as fast as possible")
      ->default_str(number_text(options.frames_per_second));
  auto* until_option =
      app.add_option("--until", until,
                     "handover: stop once the boot has handed over to the game (status 0), or with a failure when "
                     "the boot's own task ends by one or the boot stalls; interrupt: run on until interrupted "
                     "(Ctrl-C)")
          ->check(CLI::IsMember({"handover", "interrupt"}))
          ->capture_default_str();
  add_number(app, "--stall", options.stop.stall_seconds, {false, "seconds", 0.0, false, std::nullopt},
             "with --until handover: seconds of real time without a new log line after which the boot counts as "
             "stalled")
      ->default_str(number_text(options.stop.stall_seconds));
  auto* frames_option =
      add_number(app, "--frames", frames, {true, "frames", 1.0, true, std::nullopt}, "stop after this many frames");
  auto* seconds_option = add_number(app, "--seconds", seconds, {false, "seconds", 0.0, false, std::nullopt},
                                    "stop after this many seconds of real time");
  // The high bound keeps the shift back to bytes far from overflow: 1048576 << 20 is 2^40.
  const NumberRule mib{true, "MiB", 1.0, true, 1048576.0};
  add_number(app, "--max-file-mib", max_file_mib, mib,
             "largest file read whole (code modules, metadata images, manifests, packaged-file reads)")
      ->default_str(std::to_string(max_file_mib));
  add_number(app, "--max-inflated-mib", max_inflated_mib, mib, "most bytes one gzip stream may inflate to")
      ->default_str(std::to_string(max_inflated_mib));
  // CLI11 records an exclusion on both options, so naming each pair once is enough to make any two
  // of --frames, --seconds and --until an error.
  frames_option->excludes(seconds_option);
  until_option->excludes(frames_option)->excludes(seconds_option);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Help and version requests also arrive as a ParseError, with status 0. exit prints the text
    // that belongs to the error, and every other status becomes 2.
    const int status = app.exit(error);
    return {std::nullopt, status == 0 ? 0 : 2};
  }

  // The IsMember check let through just the engine's own names, so the dereference has a value.
  settings.platform = *engine::parse_platform_kind(platform);
  settings.max_file_bytes = max_file_mib << 20;
  settings.max_inflated_bytes = max_inflated_mib << 20;
  // Absolute folders, so that paths the shell builds from them mean the same
  // wherever they are compared or opened.
  settings.packaged_data_folder = absolute_folder(settings.packaged_data_folder);
  if (settings.data_folder.empty()) {
    settings.data_folder = default_data_folder(settings.application_identifier, settings.packaged_data_folder);
  }
  settings.data_folder = absolute_folder(settings.data_folder);
  // Empty means that there is no external storage and must stay empty instead of being resolved to
  // a folder.
  if (!settings.external_storage_folder.empty()) {
    settings.external_storage_folder = absolute_folder(settings.external_storage_folder);
  }
  // Entered before the given answers, so --host-answer versionCode=600 replaces it; of two answers
  // with the same key the later one wins.
  settings.host_answers["versionCode"] = "521";
  for (const std::string& answer : host_answers) {
    const auto equals = answer.find('=');
    // Splits at the first '=', so "a=b=c" gives the key "a" and the value "b=c".
    settings.host_answers[answer.substr(0, equals)] = answer.substr(equals + 1);
  }
  if (options.scene_file.empty()) {
    options.scene_file = (std::filesystem::path(settings.packaged_data_folder) / kBootSceneFile).string();
    // ExistingFile looked at a given --scene alone, so the default is checked here, once the
    // packaged folder is final.
    if (!std::filesystem::is_regular_file(options.scene_file)) {
      std::fprintf(stderr,
                   "halvo-player: the packaged-data folder %s holds no boot scene %s; give --packaged or --scene\n",
                   settings.packaged_data_folder.c_str(), kBootSceneFile);
      return {std::nullopt, 2};
    }
  }
  // For "1920x1080" cross is 4: the width is read from "1920" and the height from "1080".
  const auto cross = screen.find('x');
  settings.screen_width = std::stoi(screen.substr(0, cross));
  settings.screen_height = std::stoi(screen.substr(cross + 1));
  // "handover" needs no line, being the default of StopRule.
  if (until == "interrupt") options.stop.kind = StopRule::Kind::RunOn;
  // An option converts to true when it was given. The whole rule is replaced, which also puts
  // stall_seconds back to its default; the run loop reads that for HandedOver alone.
  if (*frames_option) options.stop = {StopRule::Kind::AfterFrames, frames, 0.0};
  if (*seconds_option) options.stop = {StopRule::Kind::AfterSeconds, 0, seconds};
  return {std::move(options), 0};
}

}  // namespace halvo::player
