#pragma once
// A console reporter that also prints, after the run, each figure beside its
// reference from the same run: the time ratio and its inverse, the speed ratio.
//
// For figures whose goal is a ratio, interleave() runs the figure and its
// reference in turn (A, B, A, B ...) on the same input in one process, so
// that a busy machine slows both alike, and compare() prints the ratio of
// their medians beside the goal.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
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

// One timed run: it measures what it times itself (Stopwatch), so that its
// set-up stays out of the figure, and returns the nanoseconds.
using TimedRun = std::function<double()>;

class Stopwatch {
 public:
  void start() { started_ = std::chrono::steady_clock::now(); }
  // Nanoseconds since start().
  double stop() const {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started_).count();
  }

 private:
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// A TimedRun of a function without set-up.
inline TimedRun timed(std::function<void()> work) {
  return [work = std::move(work)] {
    Stopwatch watch;
    work();
    return watch.stop();
  };
}

// The median nanoseconds of each run, after `warm_up` untimed rounds and
// `rounds` timed ones, every round running each of `runs` once, in turn.
inline std::vector<double> interleave(const std::vector<TimedRun>& runs, int rounds, int warm_up = 1) {
  std::vector<std::vector<double>> times(runs.size());
  for (int round = 0; round < warm_up + rounds; ++round) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const double nanoseconds = runs[i]();
      if (round >= warm_up) times[i].push_back(nanoseconds);
    }
  }
  std::vector<double> medians;
  for (std::vector<double>& each : times) {
    std::sort(each.begin(), each.end());
    const std::size_t n = each.size();
    medians.push_back(n == 0 ? 0.0 : n % 2 ? each[n / 2] : (each[n / 2 - 1] + each[n / 2]) / 2);
  }
  return medians;
}

// A ratio goal: the figure's time over its reference's at most max_time_ratio.
struct Goal {
  double max_time_ratio;
  // How the goal reads, e.g. "boot / floor at 3 or less".
  std::string text;
};

// Prints the figure beside its reference and the goal; true when it is met.
inline bool compare(const std::string& figure, double figure_ns, const std::string& reference, double reference_ns,
                    const Goal& goal) {
  const double ratio = figure_ns / reference_ns;
  const bool met = ratio <= goal.max_time_ratio;
  std::printf("ratio %s / %s: time %.3f, speed %.3f (%.0f ns / %.0f ns); goal: %s: %s\n", figure.c_str(),
              reference.c_str(), ratio, 1.0 / ratio, figure_ns, reference_ns, goal.text.c_str(),
              met ? "met" : "NOT MET");
  return met;
}

// Runs a figure and its reference interleaved and compares their medians.
inline bool compare_interleaved(const std::string& figure, const TimedRun& run_figure, const std::string& reference,
                                const TimedRun& run_reference, const Goal& goal, int rounds) {
  const std::vector<double> medians = interleave({run_figure, run_reference}, rounds);
  return compare(figure, medians[0], reference, medians[1], goal);
}

}  // namespace halvo::bench
