// halvo-player: runs a scene on the player platform.
#include <cstdio>
#include <cstdlib>

#include "options.h"
#include "run_loop.h"
#include "summary.h"

int main(int argc, char** argv) {
  const halvo::player::ParsedOptions parsed = halvo::player::parse_options(argc, argv);
  if (!parsed.options) return parsed.exit_status;
  halvo::player::print_start(stdout, *parsed.options);
  const halvo::player::RunReport report = halvo::player::run(*parsed.options);
  std::fflush(stdout);
  halvo::player::print_summary(report.failed ? stderr : stdout, report);
  const int status = report.failed ? 1 : 0;
  if (report.workers_abandoned) {
    // Nothing may be freed while the stuck work can still wake: end here,
    // without exit handlers or destructors.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
