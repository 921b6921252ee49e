// Boots at an unlimited frame rate, from the creation of the boot component
// to the hand-over, each beside its floor: the same metadata images and code
// modules read, inflated and loaded directly on one thread, nothing else.
// Boot and floor run interleaved in one process; the medians are compared
// with the goals:
//   the demo, a first and a later boot       boot / floor at 3 or less
//   seven modules of 1 MB, and of 10 MB      boot / floor at 1.15 or less
//   archives of 10, 1,000 and 10,000 entries the boot's cost per entry the same
//                                            from 1,000 to 10,000 as from 10 to 1,000
// A first boot finds the data folder empty; a later one finds what a first
// boot left there (the preferences store, the downloaded modules). The other
// boots are first boots. The scaled installations come from
// bench/make_scaled_installations.sh (target halvo-scaled-installations). The
// first boot's frames are also printed beside the fewest that its waits allow
// (docs/demo.md).
//   bench_boot [--rounds=N] [--only=TEXT]   (only the figures whose name holds TEXT)
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "AllJsonData.h"
#include "LoadDll.h"
#include "MD5InfoData.h"
#include "NativeExtern.h"
#include "PlatformForAB.h"
#include "ShellSetup.h"
#include "engine/bytes.h"
#include "engine/frame_loop.h"
#include "engine/fs.h"
#include "engine/log.h"
#include "engine/metadata.h"
#include "engine/player.h"
#include "engine/scene.h"
#include "engine/script.h"
#include "engine/workers.h"
#include "bench_options.h"
#include "ratio_reporter.h"

namespace {

namespace stdfs = std::filesystem;
namespace bench = halvo::bench;

// The fewest frames from the creation of the boot component to the hand-over
// that the boot's and the demo's waits allow (worked out in docs/demo.md).
constexpr int kFewestFrames = 23;

const std::string kDemo = std::string(HALVO_BINARY_DIR) + "/demo/packaged";
const std::string kScaled = std::string(HALVO_BINARY_DIR) + "/bench/scaled";
const std::vector<std::string> kModules{"Updating",       "UpdatingPatch", "FrameworkRes", "FrameworkUI",
                                        "FrameworkAudio", "Zazuduriva",    "HalvoGame"};

// The data folder of every run: the shell caches its path for the process.
const std::string& data_folder() {
  static const std::string folder = [] {
    const stdfs::path path = stdfs::temp_directory_path() / ("halvo-boot-bench-" + std::to_string(::getpid()));
    stdfs::create_directories(path);
    return path.string();
  }();
  return folder;
}

enum class Start { First, Later };

void empty_data_folder() {
  for (const auto& entry : stdfs::directory_iterator(data_folder())) stdfs::remove_all(entry.path());
}

// The shell's state as a new process starts with it: its tables empty, and
// the packaged folder read anew from the next player.
void fresh_process_state() {
  PlatformForAB::StreamingAssetsPath(std::nullopt);
  PlatformForAB::abs.clear();
  NativeExtern::updateFinish = false;
  AllJsonData::mD5InfoData = std::make_shared<MD5InfoData>();
}

// Notes the boot's last line, or its failure, and whether the updater came
// from its download, as it does in a later boot.
class HandOverSink final : public engine::LogSink {
 public:
  void write(engine::LogLevel, std::string_view text) override {
    if (text.starts_with("对象拷贝结束NativeExtern.updateFinish：")) handed_over = true;
    if (text.starts_with("Unhandled exception: ")) failed = true;
    if (text.starts_with("热更\uFEFF加载：Download/") && text.ends_with("5_2_1Updating.dll.bytes")) {
      downloaded_updater = true;
    }
  }
  std::atomic<bool> handed_over{false};
  std::atomic<bool> failed{false};
  std::atomic<bool> downloaded_updater{false};
};

std::unique_ptr<engine::Player> make_player(const std::string& installation,
                                            const std::shared_ptr<HandOverSink>& sink) {
  fresh_process_state();
  engine::PlayerSettings settings;
  settings.packaged_data_folder = installation;
  settings.data_folder = data_folder();
  settings.console_log = false;
  if (sink) settings.log_sinks.push_back(sink);
  auto player = std::make_unique<engine::Player>(settings);
  SetUpShell(*player);
  return player;
}

// One boot; its frames come back through frames. With paced, the workers
// finish what they hold before each frame, so every read ends in the frame
// after it was sent: the fewest frames.
double boot_once(const std::string& installation, Start start, bool paced = false, int* frames = nullptr) {
  if (start == Start::First) empty_data_folder();
  auto sink = std::make_shared<HandOverSink>();
  std::unique_ptr<engine::Player> player = make_player(installation, sink);
  const std::uint64_t first = player->loop().frame_count();
  bench::Stopwatch watch;
  engine::load_scene_file(player->scene(), installation + "/Boot.scene.json");
  while (!sink->handed_over && !sink->failed) {
    if (paced) player->workers().drain();
    player->tick();
  }
  const double nanoseconds = watch.stop();
  if (sink->failed) throw std::runtime_error("the boot of " + installation + " failed");
  if (start == Start::Later && !sink->downloaded_updater) {
    throw std::runtime_error("a later boot of " + installation + " did not load the downloaded updater");
  }
  if (frames) *frames = static_cast<int>(player->loop().frame_count() - first);
  return nanoseconds;
}

engine::Bytes inflate_file(const std::string& path) { return LoadDll::Decompress(engine::fs::read_all_bytes(path)); }

// The floor: the boot's metadata images and code modules (the game module
// from the copy that the updater downloads) read, inflated and loaded.
double floor_once(const std::string& installation) {
  std::unique_ptr<engine::Player> player = make_player(installation, nullptr);
  engine::ScriptRuntime& runtime = player->script();
  const std::string code = installation + "/Code/Linux/";
  const std::string server = installation + "/Server/Linux/5.2.1.2/";
  bench::Stopwatch watch;
  for (const engine::AotAssembly& assembly : engine::aot_assemblies()) {
    runtime.load_metadata(inflate_file(code + std::string(assembly.file_name) + ".bytes"), engine::ImageMode::SuperSet);
  }
  for (const std::string& module : kModules) {
    runtime.load_assembly(inflate_file((module == "HalvoGame" ? server : code) + "5_2_1" + module + ".dll.bytes"));
  }
  return watch.stop();
}

bool present(const std::string& installation) {
  if (stdfs::is_regular_file(installation + "/Boot.scene.json")) return true;
  std::printf("%s: missing; build the target halvo-scaled-installations\n", installation.c_str());
  return false;
}

void compare_boot(const bench::Options& options, Start start, const std::string& name, const std::string& installation,
                  const bench::Goal& goal, int rounds) {
  const std::string figure = (start == Start::First ? "first boot of " : "later boot of ") + name;
  if (!options.wanted(figure) || !present(installation)) return;
  // A later boot starts from the data folder of a first one; the floor leaves it as it is.
  if (start == Start::Later) boot_once(installation, Start::First);
  bench::compare_interleaved(figure, [&] { return boot_once(installation, start); }, "its floor",
                             [&] { return floor_once(installation); }, goal, options.rounds_or(rounds));
}

// The boot over archives of growing size: what each entry costs.
void compare_entries(const bench::Options& options) {
  if (!options.wanted("entries")) return;
  const std::vector<int> counts{10, 1000, 10000};
  std::vector<bench::TimedRun> runs;
  for (int count : counts) {
    const std::string installation = kScaled + "/entries-" + std::to_string(count);
    if (!present(installation)) return;
    runs.push_back([installation] { return boot_once(installation, Start::First); });
  }
  const std::vector<double> medians = bench::interleave(runs, options.rounds_or(11));
  for (std::size_t i = 0; i < counts.size(); ++i) {
    std::printf("boot over archives of %d entries: %.0f ns\n", counts[i], medians[i]);
  }
  const double lower = (medians[1] - medians[0]) / (counts[1] - counts[0]);
  const double upper = (medians[2] - medians[1]) / (counts[2] - counts[1]);
  bench::compare("cost per entry from 1,000 to 10,000", upper, "from 10 to 1,000", lower,
                 {1.25, "linear: the ratio at 1.25 or less"});
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const bench::Options options = bench::parse_options(argc, argv);
    if (!present(kDemo)) return 1;
    std::printf("each boot and its floor run in turn; medians\n");
    if (options.wanted("first boot of the demo")) {
      int frames = 0;
      boot_once(kDemo, Start::First, true, &frames);
      std::printf("frames of the demo's paced first boot: %d, the fewest %d\n", frames, kFewestFrames);
    }
    const bench::Goal demo_goal{3.0, "boot / floor at 3 or less"};
    compare_boot(options, Start::First, "the demo", kDemo, demo_goal, 41);
    compare_boot(options, Start::Later, "the demo", kDemo, demo_goal, 41);
    const bench::Goal near_floor{1.15, "boot / floor at 1.15 or less"};
    compare_boot(options, Start::First, "modules-1mb", kScaled + "/modules-1mb", near_floor, 11);
    compare_boot(options, Start::First, "modules-10mb", kScaled + "/modules-10mb", near_floor, 5);
    compare_entries(options);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_boot: %s\n", failure.what());
    stdfs::remove_all(data_folder());
    return 1;
  }
  stdfs::remove_all(data_folder());
  return 0;
}
