// ReadAllBytesAsync of a 100 MB packaged file against a plain read(2) of the
// same file into an uninitialised buffer, interleaved in one process (and
// against the same read into huge pages, which the player's reads ask for); and
// the number of frames a read of 1, 10 and 100 MB takes when the player runs
// at 60 frames a second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AsyncFileInfoMain.h"
#include "engine/player.h"
#include "ratio_reporter.h"

namespace {

namespace stdfs = std::filesystem;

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

// The floor: the whole file read(2) into a buffer that nothing fills first,
// in 4 KiB pages or, as the player's reads ask for, in huge pages where the
// system offers them (the difference is mostly page faults).
std::size_t plain_read(const std::string& path, bool huge_pages) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  ::fstat(fd, &status);
  const auto size = static_cast<std::size_t>(status.st_size);
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size + kHugePage]);
  std::uint8_t* start = buffer.get();
  if (huge_pages) {
    start =
        reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1));
    ::madvise(start, size & ~(kHugePage - 1), MADV_HUGEPAGE);
  }
  std::size_t filled = 0;
  for (ssize_t count; filled < size && (count = ::read(fd, start + filled, size - filled)) > 0;) {
    filled += static_cast<std::size_t>(count);
  }
  benchmark::DoNotOptimize(start);
  ::close(fd);
  return filled;
}

// Frames run flat out, so the figure is the read itself plus its hand-over.
std::size_t read_async(engine::Player& player, std::int64_t megabytes) {
  auto read = AsyncFileInfoMain::ReadAllBytesAsync(file_name(megabytes));
  while (!read.done()) player.tick();
  const std::optional<engine::Bytes> bytes = read.result();
  return bytes ? bytes->size() : 0;
}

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
    auto next = std::chrono::steady_clock::now();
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

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  Installation& here = installation();
  const std::string path = here.path(100);
  const std::size_t size = std::size_t{100} << 20;
  bool short_read = false;
  const auto check = [&short_read, size](std::size_t read) { short_read = short_read || read != size; };
  const auto async = halvo::bench::timed([&] { check(read_async(here.player(), 100)); });
  const auto plain = halvo::bench::timed([&] { check(plain_read(path, false)); });
  const auto plain_huge = halvo::bench::timed([&] { check(plain_read(path, true)); });
  const std::vector<double> medians = halvo::bench::interleave({async, plain, plain_huge}, 21);
  halvo::bench::compare("ReadAllBytesAsync 100 MB", medians[0], "read(2) 100 MB", medians[1],
                        {1.1, "ReadAllBytesAsync / read(2) at 1.1 or less"});
  // No goal: what the hand-over to the frame loop costs beside a read into the same pages.
  std::printf("for reference: read(2) 100 MB into huge pages %.1f ms, ReadAllBytesAsync 100 MB %.1f ms\n",
              medians[2] / 1e6, medians[0] / 1e6);
  if (short_read) std::printf("a read came back short\n");
  return short_read ? 1 : 0;
}
