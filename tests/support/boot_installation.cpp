/*
 * Writes a small installation into the packaged folder and steers a boot through it by reading the
 * log. SetUp resolves the platform folder and writes metadata, modules and archives; a test may
 * then replace or remove pieces before it loads the boot scene. From there, control runs through
 * run_until: frames pass until an expected line is logged, and NativeExtern::updateFinish is set
 * at the points where loaded code would set it. The log helpers compare whole lines, so the texts
 * here must match exactly.
 */
#include "boot_installation.h"

#include "engine/workers.h"
#include "shell_statics.h"

#include <algorithm>
#include <filesystem>

#include "LoadAB.h"
#include "NativeExtern.h"
#include "ShellSetup.h"
#include "engine/metadata.h"
#include "engine/player.h"
#include "engine/scene.h"
#include "load_dll_access.h"
#include "module_builder.h"

namespace halvo::testing {

const std::vector<std::string> kBootModules{"Updating",       "UpdatingPatch", "FrameworkRes", "FrameworkUI",
                                            "FrameworkAudio", "Zazuduriva",    "HalvoGame"};

// The class "HalvoGame.Entry" has to match the module name in kBootModules and the table key in
// kGameModule; renaming one alone breaks the link.
const std::string kLoadingTemplate = R"json({
  "name": "loading03Prefab",
  "children": [
    {"name": "UIRoot", "components": [{"type": "Canvas"}]},
    {"name": "GameRoot", "components": [{"type": "script", "class": "HalvoGame.Entry"}]}
  ]
})json";

namespace {

// The updater and patch screens start away from where the boot puts them.
constexpr const char* kUpdatingTemplate = R"json({
  "name": "updating01Prefab",
  "transform": {"position": [5, 6, 7], "rotation": [0, 0, 30], "scale": [2, 2, 2]},
  "rect": {"width": 1920, "height": 1080}
})json";
constexpr const char* kPatchTemplate = R"json({
  "name": "updatingPatch02Prefab",
  "transform": {"position": [3, 4, 0]}
})json";

// The main game module's behaviour says that it woke in the scene.
constexpr const char* kGameModule = R"lua(
  return {
    Entry = {
      Awake = function(self) engine.log.info("HalvoGame.Entry醒来：" .. self.gameObject:name()) end,
    },
  }
)lua";

}  // namespace

void BootTest::SetUp() {
  ScriptedRequestTest::SetUp();
  SetUpShell(player());
  // Must come before write_installation, whose paths contain this folder. Without a platform name
  // the folder is empty and paths look like "Code//file".
  platform_folder_ = LoadAB::GetPlatformName().value_or("");
  write_installation();
}

void BootTest::TearDown() {
  ScriptedRequestTest::TearDown();
  // SetUp does not reset the statics, so the next test in this process depends on this call.
  ShellStatics::reset();
}

std::string BootTest::code_path(const std::string& file) const { return "Code/" + platform_folder_ + "/" + file; }

std::string BootTest::archive_path(const std::string& file) const {
  return "AssetBundles/" + platform_folder_ + "/" + file;
}

std::string BootTest::module_file_name(const std::string& module) {
  // serverPath is read at each call, so a test that changes it also changes the names that later
  // writes and module_lines use.
  return NativeExtern::serverPath + module + ".dll.bytes";
}

void BootTest::write_module(const std::string& module, std::string_view body) {
  packaged().write(code_path(module_file_name(module)), as_text(module_file(module, body)));
}

void BootTest::write_archive(const std::string& file, const ArchiveBuilder& archive) {
  // The prefix is joined without a separator, so it has to end in whatever must stand before
  // "AssetBundles/".
  archive.write(packaged_prefix() + archive_path(file));
}

void BootTest::remove_packaged(const std::string& relative) {
  // Removing a file that does not exist is no error. The path must be relative: joining an
  // absolute one would discard the packaged folder.
  std::filesystem::remove(std::filesystem::path(packaged_folder()) / relative);
}

void BootTest::write_installation() {
  for (const engine::AotAssembly& assembly : engine::aot_assemblies()) {
    const std::string file(assembly.file_name);
    packaged().write(code_path(file + ".bytes"), as_text(metadata_file(assembly.file_name)));
  }
  // Only the main game module has a behaviour; the others are empty tables, enough to load without
  // doing anything.
  for (const std::string& module : kBootModules) write_module(module, module == "HalvoGame" ? kGameModule : "return {}");
  write_archive("background.ab", ArchiveBuilder().sprite("openappbg", 64, 32));
  write_archive("ab00_updatehelp.ab", ArchiveBuilder().text("alltext", "help"));
  write_archive("textfonts.ab", ArchiveBuilder().text("textfonts", "fonts"));
  write_archive("ab01_updating.ab", ArchiveBuilder().template_object("updating01prefab", kUpdatingTemplate));
  write_archive("ab02_updatingpatch.ab", ArchiveBuilder().template_object("updatingpatch02prefab", kPatchTemplate));
  write_archive("ab03_loading.ab", ArchiveBuilder().template_object("loading03prefab", kLoadingTemplate));
}

void BootTest::load_boot_scene() {
  // Reads the scene from the source tree, not from the packaged folder, so remove_packaged cannot
  // take it away.
  engine::load_scene_file(player().scene(), std::string(HALVO_SOURCE_DIR) + "/Assets/_Scenes/Boot.scene.json");
}

void BootTest::load_scene(std::string_view json) {
  player().scene().adopt(engine::parse_objects(json, "test scene"));
}

std::vector<std::string> BootTest::module_lines(const std::string& module) const {
  const std::string path = code_path(module_file_name(module));
  // The byte order mark at the start of the first line is part of the expected text; without it
  // the exact comparisons would not match.
  return {"\uFEFF加载" + path, path + ",Dll不存在热更"};
}

std::vector<std::string> BootTest::concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<std::string> BootTest::log_between(const std::string& first, const std::string& last) const {
  // One copy is kept for the whole method, since both iterators must point into the same vector.
  const std::vector<std::string> texts = log_texts();
  auto begin = std::find(texts.begin(), texts.end(), first);
  if (begin == texts.end()) return {};
  // The search starts at the first line found, so an earlier occurrence of last is ignored, and
  // equal first and last give that single line.
  auto end = std::find(begin, texts.end(), last);
  if (end == texts.end()) return {};
  return std::vector<std::string>(begin, end + 1);
}

bool BootTest::logged(const std::string& text) const {
  const std::vector<std::string> texts = log_texts();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool BootTest::run_until(const std::function<bool()>& done, int max_frames) {
  // The qualified name matters: an unqualified call would find this method again and recurse.
  // Draining inside the condition ties the workers to each check.
  return PlayerTest::run_until(
      [&] {
        player().workers().drain();
        return done();
      },
      max_frames);
}

bool BootTest::run_until_logged(const std::string& text, int max_frames) {
  return run_until([&] { return logged(text); }, max_frames);
}

::testing::AssertionResult BootTest::logged_in_order(const std::vector<std::string>& lines) const {
  const std::vector<std::string> texts = log_texts();
  auto next = texts.begin();
  for (const std::string& line : lines) {
    next = std::find(next, texts.end(), line);
    if (next == texts.end()) {
      std::string log;
      for (const std::string& text : texts) log += "\n  " + text;
      return ::testing::AssertionFailure() << "not found in order: \"" << line << "\"; the log:" << log;
    }
    // Stepping past the match makes a repeated line need a second occurrence: expecting {a, a}
    // fails against a log of {a, b}.
    ++next;
  }
  return ::testing::AssertionSuccess();
}

void BootTest::finish_stage_after(const std::string& wait_line) {
  // A failed assertion returns from this method only: the flag stays untouched, but the caller
  // goes on unless it checks for fatal failures itself.
  ASSERT_TRUE(run_until_logged(wait_line)) << "the boot never reached \"" << wait_line << "\"";
  NativeExtern::updateFinish = true;
}

bool BootTest::boot_to_end() {
  // A stage runs from the line after its clearing to the line after its wait.
  const std::vector<std::pair<std::string, std::string>> stages{
      {"开始updating01", "UpdateFromServer更新结束NativeExtern.updateFinish：True"},
      {"开始updatingPatchPrefab", "UpdatingPatch更新结束NativeExtern.updateFinish：True"},
  };
  return run_until([&] {
    for (const auto& [begun, ended] : stages) {
      // The flag is set only between a stage's two lines. Set before the first, it would be lost
      // to the clearing; setting it again on later checks changes nothing. Once the second line is
      // logged, this stage leaves the flag alone, so the next one can clear it and wait.
      if (logged(begun) && !logged(ended)) NativeExtern::updateFinish = true;
    }
    return logged(kLastLine);
  });
}

}  // namespace halvo::testing
