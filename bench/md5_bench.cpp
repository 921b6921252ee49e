// The MD5 manifest's load and save on a 100,000-entry manifest (about 20 MB),
// each beside its reference measured in the same run: Python 3's json (read +
// loads, dumps + write) in a subprocess that times itself, and simdjson's
// parse alone. Ratios are printed per benchmark and in a summary at the end.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

#include "MD5InfoData.h"
#include "MD5Json.h"
#include "engine/fs.h"
#include "engine/player.h"

namespace {

constexpr int kEntries = 100000;

struct Figures {
  std::string folder;
  std::string manifest;  // compact
  std::shared_ptr<MD5InfoData> data;
  std::map<std::string, double> python_ms;  // load, dump_compact, dump_pretty
  double simdjson_ms = 0;
  std::map<std::string, double> ours_ms;
};

Figures& figures() {
  static Figures f;
  return f;
}

std::string Hex(std::uint64_t a, std::uint64_t b) {
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b));
  return text;
}

std::shared_ptr<MD5InfoData> MakeManifest() {
  auto data = std::make_shared<MD5InfoData>();
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < kEntries; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const std::string index = std::to_string(i);
    data->md5Info.push_back(MD5InfoData::CreateMd5Info(
        "assets/ui/panel_" + index + ".ab", "AssetBundles/AndroidQelvan/ui/panel_" + index + ".ab",
        Hex(seed, seed * 31), std::to_string(seed % 10000000), i % 3 ? "official" : "渠道包",
        "界面 group " + std::to_string(i % 97)));
    data->md5Info.back()->isAsync = i % 2 == 0;
  }
  return data;
}

// Python times itself: best of five, in milliseconds.
void MeasurePython(Figures& f) {
  const std::string script = f.folder + "/python_json.py";
  engine::fs::write_all_text(script, R"(import json, sys, time
path, out = sys.argv[1], sys.argv[2]
def best(fn):
    times = []
    for _ in range(5):
        start = time.perf_counter(); fn(); times.append(time.perf_counter() - start)
    return min(times) * 1000
def load():
    with open(path, encoding="utf-8") as f:
        return json.loads(f.read())
data = load()
def dump(indent, separators):
    with open(out, "w", encoding="utf-8") as f:
        f.write(json.dumps(data, ensure_ascii=False, indent=indent, separators=separators))
print("load", best(load))
print("dump_compact", best(lambda: dump(None, (",", ":"))))
print("dump_pretty", best(lambda: dump(4, None)))
)");
  const std::string command = "python3 '" + script + "' '" + f.manifest + "' '" + f.folder + "/python_out.json'";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return;
  char line[256];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream in(line);
    std::string name;
    double ms = 0;
    if (in >> name >> ms) f.python_ms[name] = ms;
  }
  pclose(pipe);
}

void MeasureSimdjson(Figures& f) {
  simdjson::padded_string json = simdjson::padded_string::load(f.manifest);
  simdjson::dom::parser parser;
  double best = 1e300;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    simdjson::dom::element root;
    if (parser.parse(json).get(root)) return;
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  f.simdjson_ms = best;
}

// Runs body once per iteration, records the best time and the ratio to ref_ms.
template <class Body>
void Timed(benchmark::State& state, const std::string& name, double ref_ms, Body body) {
  double best = 1e300;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  figures().ours_ms[name] = best;
  state.counters["best_ms"] = best;
  state.counters["ref_ms"] = ref_ms;
  state.counters["ratio"] = ref_ms > 0 ? best / ref_ms : 0;
}

void BM_GetMD5Data(benchmark::State& state) {
  Figures& f = figures();
  Timed(state, "load", f.python_ms["load"], [&] { benchmark::DoNotOptimize(MD5InfoData::GetMD5Data(f.manifest)); });
  state.counters["ratio_to_simdjson"] = f.simdjson_ms > 0 ? f.ours_ms["load"] / f.simdjson_ms : 0;
}

void BM_ParseIntoRecordsFromMemory(benchmark::State& state) {
  Figures& f = figures();
  const std::string text = engine::fs::read_all_text(f.manifest);
  Timed(state, "parse", f.simdjson_ms, [&] { benchmark::DoNotOptimize(MD5Json::ReadManifest(text)); });
}

void BM_SimdjsonParseAlone(benchmark::State& state) {
  Figures& f = figures();
  simdjson::padded_string json = simdjson::padded_string::load(f.manifest);
  simdjson::dom::parser parser;
  Timed(state, "simdjson", f.simdjson_ms, [&] {
    simdjson::dom::element root;
    benchmark::DoNotOptimize(parser.parse(json).get(root));
  });
}

void BM_SaveData(benchmark::State& state) {
  Figures& f = figures();
  const bool pretty = state.range(0) != 0;
  const std::string name = pretty ? "dump_pretty" : "dump_compact";
  const std::string out = f.folder + "/saved.json";
  Timed(state, name, f.python_ms[name], [&] { MD5InfoData::SaveData(out, *f.data, pretty); });
  state.SetLabel(pretty ? "pretty" : "compact");
}

BENCHMARK(BM_GetMD5Data)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ParseIntoRecordsFromMemory)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SimdjsonParseAlone)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SaveData)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

void PrintRatio(const char* what, double ours, double reference, const char* against, double goal) {
  if (ours <= 0 || reference <= 0) {
    std::printf("%-22s %8.1f ms   (no %s figure)\n", what, ours, against);
    return;
  }
  const double ratio = ours / reference;
  std::printf("%-22s %8.1f ms   %-22s %8.1f ms   ratio %.2f   goal <= %.2f  %s\n", what, ours, against, reference,
              ratio, goal, ratio <= goal ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Figures& f = figures();
  f.folder = (std::filesystem::temp_directory_path() / ("halvo-md5-bench-" + std::to_string(getpid()))).string();
  engine::fs::create_directory(f.folder);
  {
    engine::PlayerSettings settings;
    settings.data_folder = f.folder + "/data";
    settings.console_log = false;
    engine::Player player(settings);

    f.data = MakeManifest();
    f.manifest = f.folder + "/manifest.json";
    MD5InfoData::SaveData(f.manifest, *f.data, false);
    std::printf("manifest: %d entries, %.1f MB compact\n", kEntries,
                static_cast<double>(std::filesystem::file_size(f.manifest)) / 1e6);
    MeasurePython(f);
    MeasureSimdjson(f);

    benchmark::RunSpecifiedBenchmarks();

    std::printf("\n");
    PrintRatio("GetMD5Data", f.ours_ms["load"], f.python_ms["load"], "python read+loads", 0.75);
    PrintRatio("GetMD5Data", f.ours_ms["load"], f.simdjson_ms, "simdjson parse alone", 2.0);
    PrintRatio("parse into records", f.ours_ms["parse"], f.simdjson_ms, "simdjson parse alone", 2.0);
    PrintRatio("SaveData compact", f.ours_ms["dump_compact"], f.python_ms["dump_compact"], "python dumps+write", 0.5);
    PrintRatio("SaveData pretty", f.ours_ms["dump_pretty"], f.python_ms["dump_pretty"], "python dumps+write", 0.5);
  }
  std::filesystem::remove_all(f.folder);
  benchmark::Shutdown();
  return 0;
}
