// ReadAllBytesAsync of 1, 10 and 100 MB packaged files beside a plain
// whole-file read of the same file in the same iteration, and the number of
// frames a read takes when the player runs at 60 frames a second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "AsyncFileInfoMain.h"
#include "engine/player.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string file_name(std::int64_t megabytes) { return std::to_string(megabytes) + "MB.bin"; }

// One player over a packaged folder holding the three files, for the whole run.
class Installation {
 public:
  Installation() : folder_(stdfs::temp_directory_path() / ("halvo-read-bench-" + std::to_string(getpid()))) {
    stdfs::create_directories(folder_ / "packaged");
    for (std::int64_t megabytes : {1, 10, 100}) {
      std::vector<char> bytes(static_cast<std::size_t>(megabytes) << 20);
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 12));
      std::ofstream(folder_ / "packaged" / file_name(megabytes), std::ios::binary)
          .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    engine::PlayerSettings settings;
    settings.packaged_data_folder = (folder_ / "packaged").string();
    settings.data_folder = (folder_ / "data").string();
    settings.console_log = false;
    player_ = std::make_unique<engine::Player>(settings);
  }
  ~Installation() {
    player_.reset();
    std::error_code error;
    stdfs::remove_all(folder_, error);
  }

  engine::Player& player() { return *player_; }
  std::string path(std::int64_t megabytes) const { return (folder_ / "packaged" / file_name(megabytes)).string(); }

 private:
  stdfs::path folder_;
  std::unique_ptr<engine::Player> player_;
};

Installation& installation() {
  static Installation instance;
  return instance;
}

std::vector<char> plain_read(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<char> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Frames run flat out, so the figure is the read itself plus its hand-over.
void BM_ReadAllBytesAsync(benchmark::State& state) {
  Installation& here = installation();
  const std::int64_t megabytes = state.range(0);
  const std::size_t size = static_cast<std::size_t>(megabytes) << 20;
  double plain_seconds = 0.0;
  double async_seconds = 0.0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    std::vector<char> plain = plain_read(here.path(megabytes));
    plain_seconds += seconds_since(start);
    benchmark::DoNotOptimize(plain.data());

    start = Clock::now();
    auto read = AsyncFileInfoMain::ReadAllBytesAsync(file_name(megabytes));
    while (!read.done()) here.player().tick();
    const double elapsed = seconds_since(start);
    async_seconds += elapsed;
    state.SetIterationTime(elapsed);
    if (read.result()->size() != size || plain.size() != size) state.SkipWithError("a read came back short");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
  const double iterations = static_cast<double>(state.iterations());
  state.counters["plain_ms"] = plain_seconds * 1000.0 / iterations;
  state.counters["async_ms"] = async_seconds * 1000.0 / iterations;
  state.counters["async_over_plain"] = async_seconds / plain_seconds;
}
BENCHMARK(BM_ReadAllBytesAsync)->Arg(1)->Arg(10)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond);

// Frames paced at 60 a second: the read ends in the first frame whose
// delivery phase finds the worker done, which is frame 1 when the file is
// read within one frame's time.
void BM_ReadAllBytesAsyncFramesAt60Hz(benchmark::State& state) {
  Installation& here = installation();
  const std::int64_t megabytes = state.range(0);
  const auto frame = std::chrono::microseconds(16'667);
  double frames = 0.0;
  for (auto _ : state) {
    auto read = AsyncFileInfoMain::ReadAllBytesAsync(file_name(megabytes));
    Clock::time_point next = Clock::now();
    while (!read.done()) {
      next += frame;
      std::this_thread::sleep_until(next);
      here.player().tick();
      frames += 1.0;
    }
  }
  state.counters["frames_per_read"] = frames / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReadAllBytesAsyncFramesAt60Hz)->Arg(1)->Arg(10)->Arg(100)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
