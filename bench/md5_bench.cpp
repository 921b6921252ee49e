// The MD5 manifest at game scale, each figure interleaved with its reference
// in this process, on the same file:
// - load (GetMD5Data) beside simdjson reading the same file into the same
//   records, and beside Python's json.loads (python3 spawned once per round,
//   timing its loads alone);
// - save (SaveData) beside Python's compact and indented json.dumps;
// - the updater's pass of Compare over n held records (a server manifest
//   whose entries the holder has, all but two with the same md5) for n = 1k
//   to 1M, beside the load of the held manifest, with each line going to a
//   real buffered console on /dev/null;
// - the peak memory of loading a manifest of 1M entries, over the file size.
#include <fcntl.h>
#include <malloc.h>
#include <simdjson.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AllJsonData.h"
#include "MD5InfoData.h"
#include "MD5Json.h"
#include "engine/fs.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/workers.h"
#include "ratio_reporter.h"

namespace {

namespace stdfs = std::filesystem;
using halvo::bench::Goal;
using halvo::bench::Stopwatch;
using halvo::bench::TimedRun;

constexpr int kLoadEntries = 100000;
constexpr int kRounds = 5;
constexpr int kHeldEntries[] = {1000, 10000, 100000, 1000000};

std::string HeldPath(const std::string& folder, int entries) {
  return folder + "/held_" + std::to_string(entries) + ".json";
}

std::string Hex(std::uint64_t a, std::uint64_t b) {
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b));
  return text;
}

// Entries shaped like a game's archives: long names and paths, a digest,
// a size, a channel and a content tag, some of them in Chinese.
std::shared_ptr<MD5InfoData> MakeManifest(int entries) {
  auto data = std::make_shared<MD5InfoData>();
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < entries; ++i) {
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

// Stdout goes to /dev/null while the figures run, so that the console's
// writes cost what they cost; the results print after.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~QuietStdout() {
    engine::player().log().flush();
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_;
};

// The old manifest goes on a worker thread: wait for it before timing.
void Settle() { engine::player().workers().drain(); }

TimedRun OurLoad(const std::string& path) {
  return [path] {
    Settle();
    Stopwatch watch;
    const auto read = MD5InfoData::GetMD5Data(path);
    const double ns = watch.stop();
    if (!read) std::abort();
    return ns;
  };
}

// simdjson's On-Demand reader building the same records as GetMD5Data.
TimedRun SimdjsonLoad(const std::string& path) {
  return [path] {
    static simdjson::ondemand::parser parser;
    Stopwatch watch;
    const simdjson::padded_string json = simdjson::padded_string::load(path);
    auto manifest = std::make_shared<MD5InfoData>();
    simdjson::ondemand::document document = parser.iterate(json);
    for (simdjson::ondemand::object entry : document["md5Info"].get_array()) {
      auto record = std::make_shared<FileMd5Path>();
      for (simdjson::ondemand::field field : entry) {
        const std::string_view key = field.unescaped_key();
        simdjson::ondemand::value value = field.value();
        if (key == "isAsync") {
          record->isAsync = value.get_bool();
          continue;
        }
        std::optional<std::string>* text = key == "name"      ? &record->name
                                           : key == "path"    ? &record->path
                                           : key == "md5"     ? &record->md5
                                           : key == "size"    ? &record->size
                                           : key == "channel" ? &record->channel
                                           : key == "content" ? &record->content
                                                              : nullptr;
        if (!text) continue;
        if (value.is_null()) {
          text->reset();
        } else {
          text->emplace(std::string_view(value.get_string()));
        }
      }
      manifest->md5Info.push_back(std::move(record));
    }
    return watch.stop();
  };
}

// Python times itself and prints the nanoseconds of one step: loads of the
// file's text, or dumps, compact or indented, of what loads gave.
class Python {
 public:
  explicit Python(const std::string& folder) : script_(folder + "/python_json.py") {
    engine::fs::write_all_text(script_, R"(import json, sys, time
path, step = sys.argv[1], sys.argv[2]
with open(path, encoding="utf-8") as f:
    text = f.read()
if step == "loads":
    start = time.perf_counter_ns(); json.loads(text); print(time.perf_counter_ns() - start)
else:
    data = json.loads(text)
    args = {"separators": (",", ":")} if step == "compact" else {"indent": 4}
    start = time.perf_counter_ns(); json.dumps(data, ensure_ascii=False, **args); print(time.perf_counter_ns() - start)
)");
  }

  TimedRun step(const std::string& path, const std::string& step) const {
    return [command = "python3 '" + script_ + "' '" + path + "' " + step] {
      std::FILE* pipe = popen(command.c_str(), "r");
      double ns = 0;
      if (!pipe || std::fscanf(pipe, "%lf", &ns) != 1) ns = 0;
      if (pipe) pclose(pipe);
      return ns;
    };
  }

 private:
  std::string script_;
};

TimedRun OurSave(const std::string& out, const std::shared_ptr<MD5InfoData>& data, bool pretty) {
  return halvo::bench::timed([out, data, pretty] { MD5InfoData::SaveData(out, *data, pretty); });
}

// The save's text alone, without the write of the file.
TimedRun OurText(const std::shared_ptr<MD5InfoData>& data, bool pretty) {
  return halvo::bench::timed([data, pretty] { MD5Json::WriteManifest(*data, pretty); });
}

// The updater's check: every offered entry against the held manifest, read
// fresh each round, so the pass builds the index as it would.
TimedRun ComparePass(const std::string& held_path, const std::shared_ptr<MD5InfoData>& offered) {
  return [held_path, offered] {
    std::shared_ptr<MD5InfoData> held = MD5InfoData::GetMD5Data(held_path);
    Settle();
    Stopwatch watch;
    int differ = 0;
    for (const auto& record : offered->md5Info) differ += held->Compare(record->name, record->md5) ? 0 : 1;
    engine::player().log().flush();
    const double ns = watch.stop();
    if (differ != 2) std::abort();
    return ns;
  };
}

std::size_t ProcStatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::string(field).size()));
  }
  return 0;
}

// The resident high-water mark of one load above what was resident before,
// with the memory freed so far given back first, so that the load cannot
// hide in it.
void MeasureLoadMemory(const std::string& path) {
  AllJsonData::mD5InfoData.reset();
  Settle();
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the high-water mark
  const std::size_t before = ProcStatusKilobytes("VmRSS:");
  const auto read = MD5InfoData::GetMD5Data(path);
  const std::size_t peak = ProcStatusKilobytes("VmHWM:");
  const double file_mb = static_cast<double>(stdfs::file_size(path)) / 1e6;
  const double peak_mb = static_cast<double>(peak - before) * 1024 / 1e6;
  const double ratio = peak_mb / file_mb;
  std::printf("memory: load of %zu entries (%.1f MB file): peak %.1f MB above the start, %.2fx the file; goal: 2x or "
              "less: %s\n",
              read->md5Info.size(), file_mb, peak_mb, ratio, ratio <= 2.0 ? "met" : "NOT MET");
  AllJsonData::mD5InfoData.reset();
}

void LoadAndSave(const std::string& folder) {
  const std::string manifest = folder + "/manifest.json";
  const auto data = MakeManifest(kLoadEntries);
  {
    QuietStdout quiet;
    MD5InfoData::SaveData(manifest, *data, false);
  }
  std::printf("manifest: %d entries, %.1f MB compact\n", kLoadEntries,
              static_cast<double>(stdfs::file_size(manifest)) / 1e6);
  const Python python(folder);
  std::vector<double> load;
  std::vector<double> save;
  {
    QuietStdout quiet;
    load = halvo::bench::interleave(
        {OurLoad(manifest), SimdjsonLoad(manifest), python.step(manifest, "loads")}, kRounds);
    // Each form replaces its own earlier file, as a game's saves do.
    save = halvo::bench::interleave({OurSave(folder + "/saved_compact.json", data, false),
                                     python.step(manifest, "compact"), OurSave(folder + "/saved_pretty.json", data, true),
                                     python.step(manifest, "pretty"), OurText(data, false),
                                     OurText(data, true)},
                                    kRounds);
  }
  struct Ratio {
    const char* figure;
    double figure_ns;
    const char* reference;
    double reference_ns;
    Goal goal;
  };
  const Ratio ratios[] = {
      {"GetMD5Data", load[0], "simdjson into the same records", load[1], {1.5, "GetMD5Data / simdjson at 1.5 or less"}},
      {"GetMD5Data", load[0], "python json.loads", load[2], {0.25, "GetMD5Data / json.loads at 0.25 or less"}},
      {"SaveData compact", save[0], "python json.dumps compact", save[1], {0.2, "SaveData / json.dumps at 0.2 or less"}},
      {"SaveData indented", save[2], "python json.dumps indented", save[3],
       {0.15, "SaveData / json.dumps at 0.15 or less"}},
      {"SaveData's compact text alone", save[4], "python json.dumps compact", save[1],
       {0.2, "the same goal, without the write of the file"}},
      {"SaveData's indented text alone", save[5], "python json.dumps indented", save[3],
       {0.15, "the same goal, without the write of the file"}},
  };
  for (const Ratio& ratio : ratios) {
    halvo::bench::compare(ratio.figure, ratio.figure_ns, ratio.reference, ratio.reference_ns, ratio.goal);
  }
}

void Compares(const std::string& folder) {
  std::vector<double> per_record;
  for (int entries : kHeldEntries) {
    const std::string held = HeldPath(folder, entries);
    std::shared_ptr<MD5InfoData> offered = MakeManifest(entries);
    // The server has changed two files.
    offered->md5Info[static_cast<std::size_t>(entries / 3)]->md5 = "changed";
    offered->md5Info[static_cast<std::size_t>(entries - 1)]->md5 = "changed";
    std::vector<double> medians;
    {
      QuietStdout quiet;
      medians = halvo::bench::interleave({ComparePass(held, offered), OurLoad(held)}, entries >= 1000000 ? 3 : kRounds);
    }
    per_record.push_back(medians[0] / entries);
    std::printf("Compare pass over %d held entries: %.1f ms, %.0f ns per entry; load of them %.1f ms\n", entries,
                medians[0] / 1e6, medians[0] / entries, medians[1] / 1e6);
    if (entries == 100000) {
      halvo::bench::compare("Compare pass at 100k", medians[0], "GetMD5Data of the held 100k", medians[1],
                            {2.0, "pass / load at 2 or less"});
    }
    AllJsonData::mD5InfoData.reset();
    Settle();
  }
  const auto [least, most] = std::minmax_element(per_record.begin(), per_record.end());
  halvo::bench::compare("Compare per entry, slowest n", *most, "fastest n", *least,
                        {1.5, "time per entry flat within 1.5x from 1k to 1M"});
}

}  // namespace

// With arguments, only the parts they name run: memory, load, compare.
int main(int argc, char** argv) {
  const std::vector<std::string> asked(argv + 1, argv + argc);
  const auto runs = [&asked](const std::string& part) {
    return asked.empty() || std::find(asked.begin(), asked.end(), part) != asked.end();
  };
  const std::string folder =
      (stdfs::temp_directory_path() / ("halvo-md5-bench-" + std::to_string(getpid()))).string();
  engine::fs::create_directory(folder);
  {
    engine::PlayerSettings settings;
    settings.data_folder = folder + "/data";
    settings.max_file_bytes = std::uint64_t{1} << 30;  // the 1M-entry manifest is over 200 MB
    engine::Player player(settings);
    {
      QuietStdout quiet;
      for (int entries : kHeldEntries) MD5InfoData::SaveData(HeldPath(folder, entries), *MakeManifest(entries), false);
    }
    if (runs("memory")) MeasureLoadMemory(HeldPath(folder, 1000000));
    if (runs("load")) LoadAndSave(folder);
    if (runs("compare")) Compares(folder);
  }
  stdfs::remove_all(folder);
  return 0;
}
