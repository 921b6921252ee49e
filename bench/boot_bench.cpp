// The demo's first boot at an unlimited frame rate, from the creation of the
// boot component to the hand-over, beside its floor: the same files read,
// inflated and compiled (and the two downloads copied) directly, on one
// thread, without frames (goal: boot / floor 1.3 or less). It also prints
// the boot's frames against the fewest that its waits allow (docs/demo.md).
#include <benchmark/benchmark.h>
#include "engine/bytes.h"
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "AllJsonData.h"
#include "LoadDll.h"
#include "MD5InfoData.h"
#include "NativeExtern.h"
#include "PlatformForAB.h"
#include "ShellSetup.h"
#include "engine/archive.h"
#include "engine/frame_loop.h"
#include "engine/fs.h"
#include "engine/log.h"
#include "engine/metadata.h"
#include "engine/player.h"
#include "engine/scene.h"
#include "engine/script.h"
#include "engine/workers.h"
#include "ratio_reporter.h"

namespace {

namespace stdfs = std::filesystem;

// The fewest frames from the creation of the boot component to the hand-over
// that the boot's and the demo's waits allow (worked out in docs/demo.md).
constexpr int kFewestFrames = 23;

const std::string kInstallation = std::string(HALVO_BINARY_DIR) + "/demo/packaged";
const std::vector<std::string> kModules{"Updating",       "UpdatingPatch", "FrameworkRes", "FrameworkUI",
                                        "FrameworkAudio", "Zazuduriva",    "HalvoGame"};
// The two modules the updater downloads; the boot loads the game module's copy.
const std::vector<std::string> kDownloaded{"Updating", "HalvoGame"};
const std::vector<std::string> kArchives{"background",    "ab00_updatehelp",    "textfonts",
                                         "ab01_updating", "ab02_updatingpatch", "ab03_loading"};

// The data folder of every run: the shell caches its path for the process.
const std::string& data_folder() {
  static const std::string folder = [] {
    const stdfs::path path = stdfs::temp_directory_path() / ("halvo-boot-bench-" + std::to_string(::getpid()));
    stdfs::create_directories(path);
    return path.string();
  }();
  return folder;
}

// A first start: nothing downloaded, no preferences, the shell's tables empty.
void fresh_installation_state() {
  for (const auto& entry : stdfs::directory_iterator(data_folder())) stdfs::remove_all(entry.path());
  PlatformForAB::abs.clear();
  NativeExtern::updateFinish = false;
  AllJsonData::mD5InfoData = std::make_shared<MD5InfoData>();
}

// Notes the boot's last line.
class HandOverSink final : public engine::LogSink {
 public:
  void write(engine::LogLevel, std::string_view text) override {
    if (text.starts_with("对象拷贝结束NativeExtern.updateFinish：")) handed_over = true;
    if (text.starts_with("Unhandled exception: ")) failed = true;
  }
  std::atomic<bool> handed_over{false};
  std::atomic<bool> failed{false};
};

std::unique_ptr<engine::Player> make_player(const std::shared_ptr<HandOverSink>& sink) {
  engine::PlayerSettings settings;
  settings.packaged_data_folder = kInstallation;
  settings.data_folder = data_folder();
  settings.console_log = false;
  if (sink) settings.log_sinks.push_back(sink);
  auto player = std::make_unique<engine::Player>(settings);
  SetUpShell(*player);
  return player;
}

// Runs one first boot; the frames it took, or -1 when it failed. With
// paced, the workers finish what they hold before each frame, so every
// read ends in the frame after it was sent: the fewest frames.
int boot_once(benchmark::State& state, bool paced) {
  state.PauseTiming();
  fresh_installation_state();
  auto sink = std::make_shared<HandOverSink>();
  std::unique_ptr<engine::Player> player = make_player(sink);
  state.ResumeTiming();
  const std::uint64_t first = player->loop().frame_count();
  engine::load_scene_file(player->scene(), kInstallation + "/Boot.scene.json");
  while (!sink->handed_over && !sink->failed) {
    if (paced) player->workers().drain();
    player->tick();
  }
  const int frames = sink->failed ? -1 : static_cast<int>(player->loop().frame_count() - first);
  state.PauseTiming();
  player.reset();
  state.ResumeTiming();
  return frames;
}

void report_frames(benchmark::State& state, int frames) {
  if (frames < 0) {
    state.SkipWithError("the boot failed");
    return;
  }
  state.counters["frames"] = frames;
  state.counters["fewest_frames"] = kFewestFrames;
  state.counters["frames_over_fewest"] = static_cast<double>(frames) / kFewestFrames;
}

void BM_DemoBoot(benchmark::State& state) {
  int frames = 0;
  for (auto _ : state) frames = boot_once(state, false);
  report_frames(state, frames);
}
BENCHMARK(BM_DemoBoot)->Unit(benchmark::kMillisecond);

// The same boot with every read ending in the next frame: the frame count
// that the waits alone give.
void BM_DemoBootPaced(benchmark::State& state) {
  int frames = 0;
  for (auto _ : state) frames = boot_once(state, true);
  report_frames(state, frames);
}
BENCHMARK(BM_DemoBootPaced)->Unit(benchmark::kMillisecond);

engine::Bytes inflate_file(const std::string& path) {
  return LoadDll::Decompress(engine::fs::read_all_bytes(path));
}

// The floor: what the boot cannot do without, done directly on one thread.
void BM_Floor(benchmark::State& state) {
  const std::string code = kInstallation + "/Code/Linux/";
  const std::string server = kInstallation + "/Server/Linux/5.2.1.2/";
  for (auto _ : state) {
    state.PauseTiming();
    fresh_installation_state();
    std::unique_ptr<engine::Player> player = make_player(nullptr);
    state.ResumeTiming();
    engine::ScriptRuntime& runtime = player->script();
    for (const engine::AotAssembly& assembly : engine::aot_assemblies()) {
      const engine::Bytes image = inflate_file(code + std::string(assembly.file_name) + ".bytes");
      benchmark::DoNotOptimize(runtime.load_metadata(image, engine::ImageMode::SuperSet));
    }
    for (const std::string& module : kDownloaded) {
      engine::fs::write_all_bytes(data_folder() + "/" + module + ".dll.bytes",
                                  engine::fs::read_all_bytes(server + "5_2_1" + module + ".dll.bytes"));
    }
    for (const std::string& module : kModules) {
      const std::string path =
          module == "HalvoGame" ? data_folder() + "/HalvoGame.dll.bytes" : code + "5_2_1" + module + ".dll.bytes";
      benchmark::DoNotOptimize(runtime.load_assembly(inflate_file(path)));
    }
    for (const std::string& name : kArchives) {
      auto archive = engine::AssetArchive::open(kInstallation + "/AssetBundles/Linux/" + name + ".ab");
      for (const engine::ArchiveEntry& entry : archive->entries()) benchmark::DoNotOptimize(archive->load(entry.name));
    }
    state.PauseTiming();
    player.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!stdfs::is_regular_file(kInstallation + "/Boot.scene.json")) {
    std::fprintf(stderr, "no demo installation at %s: build the target halvo-demo first\n", kInstallation.c_str());
    return 1;
  }
  const int status = halvo::bench::run_with_ratios(argc, argv,
    {{"BM_DemoBoot", "BM_Floor"},
     {"BM_DemoBootPaced", "BM_Floor"}});
  std::printf("goal: BM_DemoBoot / BM_Floor at 1.3 or less; frames against the fewest (%d) in the counters\n",
              kFewestFrames);
  stdfs::remove_all(data_folder());
  return status;
}
