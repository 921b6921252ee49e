// Cost of the frame loop: one frame with 1,000 pending delays beside the bare
// predicate calls it makes, and one coroutine resumption beside a plain
// std::function call. Each pair runs in the same process; the ratios are
// printed at the end.
#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include "engine/clock.h"
#include "engine/frame_loop.h"
#include "engine/log.h"
#include "engine/routine.h"
#include "ratio_reporter.h"

namespace {

constexpr int kPendingWaits = 1000;

void BM_FrameWith1000PendingDelays(benchmark::State& state) {
  engine::ManualClock clock;
  engine::Log log;
  engine::FrameLoop loop(clock, log);
  std::vector<engine::Task<void>> delays;
  delays.reserve(kPendingWaits);
  // A day of game time: none of them ends while this runs.
  for (int i = 0; i < kPendingWaits; ++i) delays.push_back(loop.delay(86'400'000));
  for (auto _ : state) {
    clock.advance(1.0 / 60.0);
    loop.tick();
  }
  if (loop.pending_waits() != kPendingWaits) state.SkipWithError("a delay ended");
}
BENCHMARK(BM_FrameWith1000PendingDelays);

// The floor under the frame above: one predicate call per pending wait.
void BM_1000PredicateCalls(benchmark::State& state) {
  double elapsed = 0.0;
  std::vector<std::function<bool()>> predicates(kPendingWaits, [&elapsed] {
    elapsed += 1.0 / 60.0;
    return elapsed < 0.0;
  });
  for (auto _ : state) {
    for (auto& predicate : predicates) benchmark::DoNotOptimize(predicate());
  }
}
BENCHMARK(BM_1000PredicateCalls);

engine::Routine count_forever(long& counter) {
  for (;;) {
    ++counter;
    co_yield nullptr;
  }
}

void BM_CoroutineResumption(benchmark::State& state) {
  long counter = 0;
  engine::Routine routine = count_forever(counter);
  for (auto _ : state) benchmark::DoNotOptimize(routine.move_next());
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_CoroutineResumption);

void BM_StdFunctionCall(benchmark::State& state) {
  long counter = 0;
  std::function<bool()> call = [&counter] { return ++counter > 0; };
  benchmark::DoNotOptimize(call);
  for (auto _ : state) benchmark::DoNotOptimize(call());
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_StdFunctionCall);


}  // namespace

int main(int argc, char** argv) {
  return halvo::bench::run_with_ratios(argc, argv,
    {{"BM_FrameWith1000PendingDelays", "BM_1000PredicateCalls"},
     {"BM_CoroutineResumption", "BM_StdFunctionCall"}});
}
