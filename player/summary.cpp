#include "summary.h"

#include <string>

#include "engine/app.h"

namespace halvo::player {

void print_start(std::FILE* stream, const Options& options) {
  const engine::PlayerSettings& settings = options.settings;
  const std::string platform(engine::platform_kind_name(settings.platform));
  std::fprintf(stream, "halvo-player: %s on %s, %dx%d, culture %s, packaged data %s, data %s\n",
               options.scene_file.c_str(), platform.c_str(), settings.screen_width, settings.screen_height,
               settings.culture.c_str(), settings.packaged_data_folder.c_str(), settings.data_folder.c_str());
  std::fflush(stream);
}

void print_summary(std::FILE* stream, const RunReport& report) {
  const double rate = report.seconds > 0 ? static_cast<double>(report.frames) / report.seconds : 0.0;
  std::string modules = std::to_string(report.modules.size());
  for (std::size_t i = 0; i < report.modules.size(); ++i) modules += (i == 0 ? " (" : ", ") + report.modules[i];
  if (!report.modules.empty()) modules += ")";
  std::fprintf(stream, "halvo-player: %llu frames in %.2f s (%.1f frames/s), modules loaded: %s, %s: %s\n",
               static_cast<unsigned long long>(report.frames), report.seconds, rate, modules.c_str(),
               report.failed ? "failed" : "stopped", report.stopped_by.c_str());
}

}  // namespace halvo::player
