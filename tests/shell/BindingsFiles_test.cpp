// Decompress, the file copy, the blocking wrappers and a routine stepped by
// hand, from Lua.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bindings_fixture.h"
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

TEST_F(BindingsFilesTest, CopyFileStaysInsideTheInstallation) {
  packaged().write("Server/5_2_1Updating.dll.bytes", "new module");
  data().write("Code/old.bin", "a much longer old content");
  run_lua(R"lua(
    local data, packaged = engine.prefs.get_string("data"), engine.prefs.get_string("packaged")
    AsyncFileInfoMain.CopyFile(packaged .. "Server/5_2_1Updating.dll.bytes",
                               data .. "Code/Next/5_2_1Updating.dll.bytes")
    AsyncFileInfoMain.CopyFile(packaged .. "Server/5_2_1Updating.dll.bytes", data .. "Code/old.bin", true)
    local refused = {
      {packaged .. "Server/5_2_1Updating.dll.bytes", packaged .. "copy.bytes", "outside the writable data folder"},
      {"/etc/hostname", data .. "hostname", "outside the writable data folder and the packaged-data folder"},
      {packaged .. "../x", data .. "x", "outside the writable data folder and the packaged-data folder"},
      {packaged .. "Server/5_2_1Updating.dll.bytes", data .. "../x", "outside the writable data folder"},
    }
    for i, case in ipairs(refused) do
      local ok, message = pcall(AsyncFileInfoMain.CopyFile, case[1], case[2], true)
      assert(not ok and message:find("CopyFile: the path '", 1, true) and message:find(case[3], 1, true),
             "case " .. i .. ": " .. tostring(message))
    end
  )lua");
  EXPECT_EQ(read(data_folder() + "/Code/Next/5_2_1Updating.dll.bytes"), "new module");
  EXPECT_EQ(read(data_folder() + "/Code/old.bin"), "new module");
  EXPECT_FALSE(std::filesystem::exists(packaged_folder() + "/copy.bytes"));
  EXPECT_FALSE(std::filesystem::exists(data_folder() + "/hostname"));
}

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
