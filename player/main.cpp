// halvo-player: runs a scene on the player platform.
#include <cstdio>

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
  return report.failed ? 1 : 0;
}
