#pragma once
// A console reporter that also prints, after the run, each figure beside its
// reference from the same run: the time ratio and its inverse, the speed ratio.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace halvo::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // (figure, reference) pairs of benchmark names.
  explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs) : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        nanoseconds_[run.benchmark_name()] =
            run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
  }

  void print_ratios() const {
    for (const auto& [figure, reference] : pairs_) {
      auto measured = nanoseconds_.find(figure);
      auto base = nanoseconds_.find(reference);
      if (measured == nanoseconds_.end() || base == nanoseconds_.end() || measured->second <= 0) continue;
      std::printf("ratio %s / %s: time %.3f, speed %.3f (%.0f ns / %.0f ns)\n", figure.c_str(), reference.c_str(),
                  measured->second / base->second, base->second / measured->second, measured->second, base->second);
    }
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, double> nanoseconds_;
};

// A benchmark program's main: runs the benchmarks, then prints each figure
// beside its reference.
inline int run_with_ratios(int argc, char** argv, std::vector<std::pair<std::string, std::string>> pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}

}  // namespace halvo::bench
