#pragma once
// The command line that the benchmarks of ratios share:
//   [--rounds=N]   N rounds for every figure instead of each one's own
//   [--only=TEXT]  only the figures whose name holds TEXT

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halvo::bench {

struct Options {
  int rounds = 0;  // 0: each figure's own
  std::string only;

  int rounds_or(int own) const { return rounds ? rounds : own; }
  bool wanted(const std::string& figure) const { return only.empty() || figure.find(only) != std::string::npos; }
};

// Raises std::runtime_error on an argument it does not know.
inline Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with("--rounds=")) {
      options.rounds = std::max(1, std::atoi(argv[i] + 9));
    } else if (argument.starts_with("--only=")) {
      options.only = std::string(argument.substr(7));
    } else {
      throw std::runtime_error("unknown argument " + std::string(argument) + "; use [--rounds=N] [--only=TEXT]");
    }
  }
  return options;
}

}  // namespace halvo::bench
