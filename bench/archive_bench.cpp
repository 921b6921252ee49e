// Loading one asset from an archive already in the table, 1,000 times,
// beside reading the same bytes from a plain file 1,000 times; and opening
// 1,000 different archives beside reading those 1,000 files whole.
#include <benchmark/benchmark.h>
#include "engine/bytes.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LoadAB.h"
#include "engine/archive.h"
#include "engine/fs.h"
#include "engine/player.h"
#include "ratio_reporter.h"

namespace {

namespace stdfs = std::filesystem;

constexpr int kRepeats = 1000;
constexpr std::size_t kAssetBytes = 64 * 1024;

struct Installation {
  Installation() {
    root = stdfs::temp_directory_path() / ("halvo-archive-bench-" + std::to_string(::getpid()));
    stdfs::create_directories(root / "packaged/AssetBundles/Linux");
    engine::PlayerSettings settings;
    settings.packaged_data_folder = (root / "packaged").string();
    settings.data_folder = (root / "data").string();
    settings.console_log = false;
    player = std::make_unique<engine::Player>(settings);

    engine::Bytes text(kAssetBytes);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>('a' + i % 26);
    plain_file = (root / "alltext.txt").string();
    engine::fs::write_all_bytes(plain_file, text);
    std::string index = engine::write_archive_index({{"alltext", engine::AssetKind::Text, "alltext.txt"}});
    engine::ZipFile index_file{"index.json", {index.begin(), index.end()}};
    engine::write_zip((root / "packaged/AssetBundles/Linux/bench.ab").string(), {index_file, {"alltext.txt", text}});
    for (int i = 0; i < kRepeats; ++i) {
      archives.push_back((root / ("many/" + std::to_string(i) + ".ab")).string());
      stdfs::create_directories(root / "many");
      engine::write_zip(archives.back(), {index_file, {"alltext.txt", {text.begin(), text.begin() + 1024}}});
    }
  }
  ~Installation() {
    player.reset();
    stdfs::remove_all(root);
  }

  stdfs::path root;
  std::unique_ptr<engine::Player> player;
  std::string plain_file;
  std::vector<std::string> archives;
};

Installation& installation() {
  static Installation made;
  return made;
}

void BM_LoadFromTable1000(benchmark::State& state) {
  installation();
  const bool clone = state.range(0) != 0;
  std::shared_ptr<engine::TextAsset> kept;
  auto keep = [&](std::shared_ptr<engine::TextAsset> asset) { kept = std::move(asset); };
  LoadAB::Instance()->LoadGameObject<engine::TextAsset>("bench.ab", "alltext", keep, clone);  // enters the table
  if (!kept) state.SkipWithError("the archive did not load");
  for (auto _ : state) {
    for (int i = 0; i < kRepeats; ++i) {
      LoadAB::Instance()->LoadGameObject<engine::TextAsset>("bench.ab", "alltext", keep, clone);
      benchmark::DoNotOptimize(kept->bytes().data());
    }
  }
}
BENCHMARK(BM_LoadFromTable1000)->ArgName("clone")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_ReadSameBytesFromFile1000(benchmark::State& state) {
  const std::string& file = installation().plain_file;
  for (auto _ : state) {
    for (int i = 0; i < kRepeats; ++i) benchmark::DoNotOptimize(engine::fs::read_all_bytes(file).data());
  }
}
BENCHMARK(BM_ReadSameBytesFromFile1000)->Unit(benchmark::kMicrosecond);

void BM_Open1000Archives(benchmark::State& state) {
  const std::vector<std::string>& archives = installation().archives;
  for (auto _ : state) {
    for (const std::string& path : archives) {
      if (!engine::AssetArchive::open(path)) state.SkipWithError("an archive did not open");
    }
  }
}
BENCHMARK(BM_Open1000Archives)->Unit(benchmark::kMillisecond);

void BM_Read1000ArchiveFiles(benchmark::State& state) {
  const std::vector<std::string>& archives = installation().archives;
  for (auto _ : state) {
    for (const std::string& path : archives) benchmark::DoNotOptimize(engine::fs::read_all_bytes(path).data());
  }
}
BENCHMARK(BM_Read1000ArchiveFiles)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return halvo::bench::run_with_ratios(argc, argv,
    {{"BM_LoadFromTable1000/clone:1", "BM_ReadSameBytesFromFile1000"},
     {"BM_LoadFromTable1000/clone:0", "BM_ReadSameBytesFromFile1000"},
     {"BM_Open1000Archives", "BM_Read1000ArchiveFiles"}});
}
