/*
 * Writes the two lines that frame a run: what is about to start, taken from the options, and how
 * it ended, taken from the run's report. Both go to the stream the caller passes and change
 * nothing.
 */
#include "summary.h"

#include <string>
#include <vector>

#include "engine/app.h"

namespace halvo::player {

namespace {

// Names separated by ", "; an empty list gives an empty text, so the callers test for that first.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

void print_start(std::FILE* stream, const Options& options) {
  const engine::PlayerSettings& settings = options.settings;
  const std::string platform(engine::platform_kind_name(settings.platform));
  std::fprintf(stream, "halvo-player: %s on %s, %dx%d, culture %s, packaged data %s, data %s\n",
               options.scene_file.c_str(), platform.c_str(), settings.screen_width, settings.screen_height,
               settings.culture.c_str(), settings.packaged_data_folder.c_str(), settings.data_folder.c_str());
  // Flushed at once, so the line is visible during the run even when the stream is a buffered pipe
  // or file.
  std::fflush(stream);
}

void print_summary(std::FILE* stream, const RunReport& report) {
  // A run that could not start reports 0 seconds; the rate is then 0 instead of a division by
  // zero.
  const double rate = report.seconds > 0 ? static_cast<double>(report.frames) / report.seconds : 0.0;
  // Grows by the parts that apply, for example "2 (A, B), not loaded: C, failures logged: 1".
  std::string modules = std::to_string(report.modules.size());
  if (!report.modules.empty()) modules += " (" + joined(report.modules) + ")";
  if (!report.modules_not_loaded.empty()) modules += ", not loaded: " + joined(report.modules_not_loaded);
  if (!report.downloaded_modules.empty()) modules += ", from a download: " + joined(report.downloaded_modules);
  if (report.failures_logged > 0) modules += ", failures logged: " + std::to_string(report.failures_logged);
  std::fprintf(stream,
               "halvo-player: %llu frames (the waits allowed %llu at the fewest) in %.3f s (%.1f frames/s), "
               "modules loaded: %s, %s: %s\n",
               static_cast<unsigned long long>(report.frames), static_cast<unsigned long long>(report.fewest_frames),
               report.seconds, rate, modules.c_str(), report.failed ? "failed" : "stopped",
               report.stopped_by.c_str());
}

}  // namespace halvo::player
