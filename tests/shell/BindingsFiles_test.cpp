// Decompress, the file copy, the blocking wrappers and a routine stepped by
// hand, from Lua.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bindings_fixture.h"
#include "engine/app.h"
#include "engine/player.h"
#include "engine/prefs.h"
#include "module_builder.h"

namespace {

class BindingsFilesTest : public halvo::testing::BindingsTest {
 protected:
  void SetUp() override {
    BindingsTest::SetUp();
    player().prefs().set_string("data", data_folder() + "/");
    player().prefs().set_string("packaged", packaged_prefix());
  }

  std::string read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
};

TEST_F(BindingsFilesTest, DecompressInflatesByteStrings) {
  packaged().write("hello.gz", halvo::testing::as_text(halvo::testing::gzip(std::string("fish\0bytes", 10))));
  packaged().write("empty.gz", halvo::testing::as_text(halvo::testing::gzip("")));
  run_lua(R"lua(
    local cases = {
      {nil, false, "Decompress: no byte array was given"},
      {"not gzip", false, "Decompress: the bytes are no complete gzip stream"},
      {"", false, "Decompress: the bytes are no complete gzip stream: the array is empty"},
    }
    for i, case in ipairs(cases) do
      local ok, message = pcall(LoadDll.Decompress, case[1])
      assert(ok == case[2] and message:find(case[3], 1, true), "case " .. i .. ": " .. tostring(message))
    end
  )lua");
  load("Reader", R"lua(
    local function mark(text) engine.log.info("> " .. text) end
    local Reader = {}
    function Reader:Start()
      local image = LoadDll.Decompress(await(AsyncFileInfoMain.ReadAllBytesAsync("hello.gz")))
      local empty = LoadDll.Decompress(await(AsyncFileInfoMain.ReadAllBytesAsync("empty.gz")))
      mark(tostring(image == "fish\0bytes") .. " " .. #empty)
    end
    return { Reader = Reader }
  )lua");
  add_behaviour("Reader", "Reader.Reader");
  ASSERT_TRUE(run_until([&] { return !marked_lines().empty(); }, 20));
  EXPECT_EQ(marked_lines(), (std::vector<std::string>{"true 0"}));
}

// Each case copies case[1] to case[2]; case[3] is the refusal, nil for a
// copy that is made.
constexpr const char* kCopyCases = R"lua(
  local function copy_all(cases)
    for i, case in ipairs(cases) do
      local ok, message = pcall(AsyncFileInfoMain.CopyFile, case[1], case[2], true)
      if case[3] then
        assert(not ok and message == "CopyFile: the path '" .. case[4] .. "' lies outside " .. case[3],
               "case " .. i .. ": " .. tostring(message))
      else
        assert(ok, "case " .. i .. ": " .. tostring(message))
      end
    end
  end
)lua";

// What the loaded code may read: the writable data folder ("Res/" and
// "Photos\" in it), the player's packaged-data folder and the one
// StreamingAssetsPath names now; what it may write: the data folder.
TEST_F(BindingsFilesTest, CopyFileStaysInsideTheStorageLocations) {
  halvo::testing::TempFolder redirected;  // a packaged-data folder elsewhere, as "/mnt/obb/"
  redirected.write("obb.bin", "from the obb");
  packaged().write("Server/5_2_1Updating.dll.bytes", "new module");
  data().write("Code/old.bin", "a much longer old content");
  std::filesystem::create_directory_symlink("/etc", data_folder() + "/etc");
  player().prefs().set_string("redirected", redirected.path() + "/");
  run_lua(std::string(kCopyCases) + R"lua(
    local data, packaged = engine.prefs.get_string("data"), engine.prefs.get_string("packaged")
    local redirected = engine.prefs.get_string("redirected")
    local photos, res = PlatformForAB.PersistentDataPath4Photo, PlatformForAB.PersistentDataPath4Res
    local module = packaged .. "Server/5_2_1Updating.dll.bytes"
    local reads, writes = "the writable data folder and the packaged-data folder", "the writable data folder"
    copy_all({
      {module, data .. "Code/Next/5_2_1Updating.dll.bytes"},
      {module, data .. "Code/old.bin"},
      {module, photos .. "shot.png"},
      {photos .. "shot.png", photos .. "/in.png"},
      {photos .. "/in.png", res .. "in.png"},
      {module, packaged .. "copy.bytes", writes, packaged .. "copy.bytes"},
      {"/etc/hostname", data .. "hostname", reads, "/etc/hostname"},
      {data .. "etc/hostname", data .. "hostname", reads, data .. "etc/hostname"},
      {packaged .. "../x", data .. "x", reads, packaged .. "../x"},
      {module, data .. "../x", writes, data .. "../x"},
      {"Server/5_2_1Updating.dll.bytes", data .. "x", reads, "Server/5_2_1Updating.dll.bytes"},
      {redirected .. "obb.bin", data .. "obb.bin", reads, redirected .. "obb.bin"},
    })
    PlatformForAB.StreamingAssetsPath = redirected
    copy_all({
      {redirected .. "obb.bin", data .. "obb.bin"},
      {module, data .. "again.bytes"},
      {module, redirected .. "copy.bin", writes, redirected .. "copy.bin"},
    })
  )lua");
  const std::pair<std::string, std::string> copies[] = {
      {"Code/Next/5_2_1Updating.dll.bytes", "new module"}, {"Code/old.bin", "new module"},
      {"Photos\\shot.png", "new module"},               {"Photos\\/in.png", "new module"},
      {"Res/in.png", "new module"},                       {"obb.bin", "from the obb"},
      {"again.bytes", "new module"},
  };
  for (const auto& [name, content] : copies) EXPECT_EQ(read(data_folder() + "/" + name), content) << name;
  EXPECT_FALSE(std::filesystem::exists(packaged_folder() + "/copy.bytes"));
  EXPECT_FALSE(std::filesystem::exists(redirected.path() + "/copy.bin"));
  EXPECT_FALSE(std::filesystem::exists(data_folder() + "/hostname"));
}

// External storage on Android: read once the host grants it, never written.
class ExternalStorageTest : public BindingsFilesTest, public ::testing::WithParamInterface<bool> {
 protected:
  void customize(engine::PlayerSettings& settings) override {
    BindingsFilesTest::customize(settings);
    settings.platform = engine::PlatformKind::Android;
    settings.external_storage_folder = external.path();
    if (GetParam()) settings.host_answers["android.permission.READ_EXTERNAL_STORAGE"] = "granted";
  }

  halvo::testing::TempFolder external;
};

TEST_P(ExternalStorageTest, IsReadOnceTheHostGrantsIt) {
  external.write("DCIM/fish.png", "fish");
  player().prefs().set_string("external", external.path() + "/");
  const bool granted = GetParam();
  run_lua(std::string(kCopyCases) + "local granted = " + (granted ? "true" : "false") + R"lua(
    local data, external = engine.prefs.get_string("data"), engine.prefs.get_string("external")
    local reads = granted and "the writable data folder, the packaged-data folder and external storage"
                          or "the writable data folder and the packaged-data folder"
    copy_all({
      {external .. "DCIM/fish.png", data .. "fish.png", not granted and reads or nil, external .. "DCIM/fish.png"},
      {data .. "fish.png", external .. "copy.png", "the writable data folder", external .. "copy.png"},
    })
  )lua");
  EXPECT_EQ(std::filesystem::exists(data_folder() + "/fish.png"), granted);
  EXPECT_FALSE(std::filesystem::exists(external.path() + "/copy.png"));
}

INSTANTIATE_TEST_SUITE_P(Permission, ExternalStorageTest, ::testing::Bool(),
                         [](const auto& param_info) { return param_info.param ? "Granted" : "NotGranted"; });

TEST_F(BindingsFilesTest, BlockingWrappersAndARoutineSteppedByHand) {
  packaged().write("UpdateAndroidQelvan.json", "{}");
  load("Hand", R"lua(
    local probe = FileOperateMain.new()
    return {
      run = function()
        assert(AsyncFileInfoMain.ReadAllBytes("UpdateAndroidQelvan.json") == nil, "ReadAllBytes gives nothing")
        assert(AsyncFileInfoMain.ReadAllText("UpdateAndroidQelvan.json") == "{}", "ReadAllText")
        assert(AsyncFileInfoMain.FileExists("UpdateAndroidQelvan.json") == true, "FileExists")
        assert(AsyncFileInfoMain.FileExists("none.json") == false, "FileExists of a missing file")
        probe.path = "UpdateAndroidQelvan.json"
        local routine = AsyncFileInfoMain.FileExistsIE(probe)
        assert(routine:MoveNext() == true and routine.Current == nil, "the first step waits a frame")
        local ok, message = pcall(routine.Reset, routine)
        assert(not ok and message:find("a routine cannot be reset", 1, true), message)
        routine:Dispose()
        routine:Start()
        ok, message = pcall(routine.MoveNext, routine)
        assert(not ok and message:find("runs on the frame loop", 1, true), message)
        assert(not pcall(AsyncFileInfoMain.Delay, 2 ^ 40), "no 32-bit count")
        assert(probe.isOver == false and probe.returnValue == nil, "nothing reported yet")
      end,
      check = function()
        assert(probe.isOver == true and probe.returnValue == true, "reported by the frame loop")
        probe.returnValue = nil
        probe.isFileExit = true
        assert(probe.returnValue == nil and probe.isFileExit and not pcall(function() probe.returnValue = 1 end))
      end,
    }
  )lua");
  EXPECT_EQ(call("Hand", "run"), "");
  run_frames(100);
  EXPECT_EQ(call("Hand", "check"), "");
}

}  // namespace
