#include "player_process.h"

#include <sys/wait.h>

#include <cstdio>

namespace halvo::testing {

PlayerOutcome run_halvo_player(const std::string& arguments, const std::string& environment) {
  const std::string command =
      environment + " " + std::string(HALVO_BINARY_DIR) + "/player/halvo-player " + arguments + " 2>&1";
  PlayerOutcome outcome;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return outcome;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) outcome.output += buffer;
  const int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::string last_line(const std::string& output) {
  const auto end = output.find_last_not_of('\n');
  if (end == std::string::npos) return {};
  const auto begin = output.rfind('\n', end);
  const auto first = begin == std::string::npos ? 0 : begin + 1;
  return output.substr(first, end - first + 1);
}

}  // namespace halvo::testing
