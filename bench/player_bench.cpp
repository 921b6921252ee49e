// halvo-player booting the demo installation at 60 frames/s, first and
// second boot in turn on a fresh data folder each round: the frames each boot
// runs beside the fewest that its waits allow (the goal: no more), and its
// time beside those frames' time at that rate. A test cannot assert the
// frames: a busy machine may lose one to a slow worker.
//
// Usage: bench_player [rounds] (default 5). Needs the targets halvo-player
// and halvo-demo.

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;

constexpr double kFramesPerSecond = 60;

struct Boot {
  long frames = 0;
  long fewest = 0;
  double seconds = 0;
};

// The summary of one boot, or none when the player failed.
bool run_boot(const std::string& data, Boot& boot) {
  const std::string command = std::string(HALVO_BINARY_DIR) + "/player/halvo-player --packaged " + HALVO_BINARY_DIR +
                              "/demo/packaged --data " + data + " --fps 60 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  std::string output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  if (pclose(pipe) != 0) return false;
  static const std::regex summary(
      R"(halvo-player: (\d+) frames \(the waits allowed (\d+) at the fewest\) in ([0-9.]+) s .*stopped: the boot has handed over)");
  std::smatch match;
  if (!std::regex_search(output, match, summary)) return false;
  boot = {std::stol(match[1]), std::stol(match[2]), std::stod(match[3])};
  return true;
}

template <class T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Prints one kind of boot; true when its frames met the goal.
bool report(const char* what, const std::vector<Boot>& boots) {
  std::vector<long> frames;
  std::vector<long> fewest;
  std::vector<double> seconds;
  for (const Boot& boot : boots) {
    frames.push_back(boot.frames);
    fewest.push_back(boot.fewest);
    seconds.push_back(boot.seconds);
  }
  const long frames_median = median(frames);
  const long fewest_median = median(fewest);
  const double paced = static_cast<double>(fewest_median) / kFramesPerSecond;
  const bool met = frames_median <= fewest_median;
  std::printf("%s: frames %ld (range %ld to %ld), fewest %ld; time %.2f s (the fewest frames take %.3f s); "
              "goal: frames = fewest: %s\n",
              what, frames_median, *std::min_element(frames.begin(), frames.end()),
              *std::max_element(frames.begin(), frames.end()), fewest_median, median(seconds), paced,
              met ? "met" : "NOT MET");
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (!stdfs::is_regular_file(std::string(HALVO_BINARY_DIR) + "/demo/packaged/Boot.scene.json")) {
    std::fprintf(stderr, "bench_player: build the targets halvo-player and halvo-demo first\n");
    return 1;
  }
  std::string scratch = (stdfs::temp_directory_path() / "halvo-bench-player-XXXXXX").string();
  if (!mkdtemp(scratch.data())) return 1;
  std::vector<Boot> first;
  std::vector<Boot> second;
  bool ran = true;
  for (int round = 0; round < rounds && ran; ++round) {
    const std::string data = scratch + "/" + std::to_string(round);
    Boot boot;
    ran = run_boot(data, boot);
    first.push_back(boot);
    ran = ran && run_boot(data, boot);
    second.push_back(boot);
  }
  stdfs::remove_all(scratch);
  if (!ran) {
    std::fprintf(stderr, "bench_player: a boot did not hand over\n");
    return 1;
  }
  const bool met = report("first boot at 60 frames/s", first);
  return report("second boot at 60 frames/s", second) && met ? 0 : 1;
}
