#include "boot_watch.h"

#include "LoadDll.h"

namespace halvo::player {

namespace {

// The engine's own wording of a failure that ended a body.
constexpr std::string_view kUnhandled = "Unhandled exception: ";

bool is_boot_body(std::string_view body) { return body == LoadDll::kStartUpBody || body == LoadDll::kStartGameBody; }

bool is_failure(engine::LogLevel level) {
  return level == engine::LogLevel::Error || level == engine::LogLevel::Assert || level == engine::LogLevel::Exception;
}

// The module whose file the path names: <module prefix><name>.dll.bytes.
std::optional<std::string> module_of(std::string_view path) {
  for (const char* module : LoadDll::kModules) {
    const std::string file = std::string(module) + ".dll.bytes";
    if (path.ends_with(file)) return std::string(module);
  }
  return std::nullopt;
}

}  // namespace

void BootWatch::observe(const std::string& text, const std::string& stack_trace, engine::LogLevel level) {
  last_line_ = Clock::now();
  if (handed_over_) return;
  if (text.starts_with(kHandOverLine)) {
    handed_over_ = true;
    return;
  }
  if (text.ends_with(kDownloadedCopy)) {
    downloaded_copies_.push_back(text.substr(0, text.size() - kDownloadedCopy.size()));
    return;
  }
  if (!is_failure(level)) return;
  ++failures_logged_;
  // A copy that fails is reported by a line that begins with its path; the
  // boot then loads the packaged one.
  std::erase_if(downloaded_copies_, [&](const std::string& path) { return text.starts_with(path); });
  if (level == engine::LogLevel::Exception && is_boot_body(stack_trace) && !failure_) {
    std::string_view message = text;
    if (message.starts_with(kUnhandled)) message.remove_prefix(kUnhandled.size());
    failure_ = Failure{stack_trace, std::string(message)};
  }
}

std::vector<std::string> BootWatch::downloaded_modules() const {
  std::vector<std::string> modules;
  for (const std::string& path : downloaded_copies_) {
    if (auto module = module_of(path)) modules.push_back(std::move(*module));
  }
  return modules;
}

}  // namespace halvo::player
