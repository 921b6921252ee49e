#pragma once
// A small installation of the running platform kind, written into the
// packaged folder before each test: the six metadata images, the seven code
// modules (tiny Lua modules), the boot's archives with the background
// sprite, the two text assets and the three stage-screen templates. The
// test loads the boot scene and plays the loaded code's part by setting
// NativeExtern::updateFinish (and dicDB) itself.

#include <initializer_list>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "LoadDll.h"
#include "archive_builder.h"
#include "engine/routine.h"
#include "scripted_requests.h"

namespace halvo::testing {

// The code modules in load order.
extern const std::vector<std::string> kBootModules;

// The template of the game-entry screen: "UIRoot" with a canvas and
// "GameRoot" with a behaviour of the main game module.
extern const std::string kLoadingTemplate;

class BootTest : public ScriptedRequestTest {
 protected:
  void SetUp() override;
  // Puts back the statics that a boot changes, for tests run in one process.
  void TearDown() override;

  // "Code/" + platform folder + "/" + file, and the same under "AssetBundles/".
  std::string code_path(const std::string& file) const;
  std::string archive_path(const std::string& file) const;
  // The packaged file name of a module: serverPath + module + ".dll.bytes".
  static std::string module_file_name(const std::string& module);

  void write_module(const std::string& module, std::string_view body);
  // Replaces an archive of the installation; file is the lower-case file name.
  void write_archive(const std::string& file, const ArchiveBuilder& archive);
  void remove_packaged(const std::string& relative);

  // Loads Assets/_Scenes/Boot.scene.json; its LoadDll wakes within the call.
  void load_boot_scene();
  // Loads a scene given as JSON text.
  void load_scene(std::string_view json);

  // The boot's lines for a packaged module: the attempt, and its end.
  std::vector<std::string> module_lines(const std::string& module) const;
  static std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts);
  // The log from the first line first to the next line last, both included; empty when either is missing.
  std::vector<std::string> log_between(const std::string& first, const std::string& last) const;
  engine::GameObject* find(const std::string& path) { return player().scene().find(path); }

  bool logged(const std::string& text) const;
  // Frames until done() holds. Before each frame the workers finish what
  // they hold (archive opens, file reads), so that how many frames a step
  // takes does not depend on how busy the machine is.
  bool run_until(const std::function<bool()>& done, int max_frames = 2000);
  bool run_until_logged(const std::string& text, int max_frames = 2000);
  // Whether lines appear in the log in this order, other lines between them allowed.
  ::testing::AssertionResult logged_in_order(const std::vector<std::string>& lines) const;

  // Plays the loaded code of a stage: once the boot waits (wait_line is
  // logged before the wait), sets updateFinish.
  void finish_stage_after(const std::string& wait_line);
  // The whole boot with both stages finished by the test; true when its
  // last line was logged.
  bool boot_to_end();

  // The boot's last line on a normal end.
  static constexpr const char* kLastLine = "对象拷贝结束NativeExtern.updateFinish：True";

 private:
  void write_installation();
  std::string platform_folder_;
};

}  // namespace halvo::testing

// The boot component's private members that the tests call.
struct LoadDllBootTestAccess {
  static void DeleteAllFile(LoadDll& boot) { boot.DeleteAllFile(); }
  static engine::Routine Circle(LoadDll& boot, engine::Transform* cir) { return boot.Circle(cir); }
};
