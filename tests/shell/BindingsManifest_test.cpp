// The MD5 manifest from Lua: constructors, shared records, merges, the
// holder, and saves and loads confined to the installation's folders.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "AllJsonData.h"
#include "MD5InfoData.h"
#include "bindings_fixture.h"
#include "engine/prefs.h"

namespace {

class BindingsManifestTest : public halvo::testing::BindingsTest {};

TEST_F(BindingsManifestTest, ConstructorsSetTheFieldsTheyTake) {
  run_lua(R"lua(
    local fields = {"name", "path", "md5", "size", "channel", "content"}
    local cases = {
      {{}, {}},
      {{"P"}, {path = "P"}},
      {{"P", "M"}, {path = "P", md5 = "M"}},
      {{"N", "P", "M"}, {name = "N", path = "P", md5 = "M"}},
      {{"N", "P", "M", "S"}, {name = "N", path = "P", md5 = "M", size = "S"}},
      {{"N", "P", "M", "S", "C"}, {name = "N", path = "P", md5 = "M", size = "S", channel = "C"}},
      {{"N", "P", "M", "S", "C", ""}, {name = "N", path = "P", md5 = "M", size = "S", channel = "C", content = ""}},
      {{"N", "P", "M", "S", "C", "T", true},
       {name = "N", path = "P", md5 = "M", size = "S", channel = "C", content = "T", isAsync = true}},
    }
    for i, case in ipairs(cases) do
      local record = FileMd5Path.new(table.unpack(case[1], 1, #case[1]))
      for _, field in ipairs(fields) do
        assert(record[field] == case[2][field], "case " .. i .. " " .. field .. ": " .. tostring(record[field]))
      end
      assert(record.isAsync == (case[2].isAsync == true), "case " .. i .. " isAsync")
    end
    local record = FileMd5Path.new()
    record.name, record.md5, record.isAsync = "x", "", true
    record.name = nil
    assert(record.name == nil and record.md5 == "" and record.isAsync, "fields written")
    assert(not pcall(function() record.size = 5 end) and not pcall(FileMd5Path.new, 1, 2, 3, 4, 5, 6, true, 8))
  )lua");
}

TEST_F(BindingsManifestTest, RecordsAreSharedAndTheMergesFollowTheirRules) {
  run_lua(R"lua(
    local a1 = FileMd5Path.new("a", "p1", "m1")
    local b = MD5InfoData.CreateMd5Info("b", "pb", "mb", "1", "main", "")
    local m = MD5InfoData.new()
    m:Add(a1); m:Add(b)
    assert(m:Contains("a") == a1 and m:HasName("b") and not m:HasName("A"), "lookups")
    a1.md5 = "changed"
    assert(m.md5Info[1].md5 == "changed", "the entry is the record itself")
    local fresh = m:Contains("none")
    assert(fresh.name == nil and #m.md5Info == 2, "a fresh record, not listed")
    m:AddDataIfEmpty(FileMd5Path.new("a", "p9", "m9"))
    assert(m.md5Info[1] == a1 and #m.md5Info == 2, "AddDataIfEmpty keeps the entry")
    local a2 = FileMd5Path.new("a", "p2", "m2", "2", "c", "x", true)
    m:AddData(a2)
    assert(m.md5Info[1] == b and m.md5Info[2] == a2, "AddData moves the renewed entry last")
    local a3 = FileMd5Path.new("a", "p3", "m3")
    m:Add(a3)
    assert(m.md5Info[2] == a3 and #m.md5Info == 2, "Add replaces in place")
    assert(m:Compare("a", "m3") == true and m:Compare("a", "M3") == false, "Compare")
    m.md5Info[#m.md5Info + 1] = a1
    m.md5Info[#m.md5Info] = nil
    assert(#m.md5Info == 2 and not pcall(function() m.md5Info[1] = "a" end), "the list view")
    assert(not pcall(m.Add, m, nil), "a missing record is refused")
  )lua");
  const auto texts = log_texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "a我的md5:m3,对比：m3,相当=True");
  EXPECT_EQ(texts[1], "a我的md5:m3,对比：M3,相当=False");
}

TEST_F(BindingsManifestTest, LookupsFindTheFirstEntryAfterChangesThroughTheLiveView) {
  run_lua(R"lua(
    local m = MD5InfoData.new()
    local a1, b, a2 = FileMd5Path.new("a", "p", "1"), FileMd5Path.new("b", "p", "2"), FileMd5Path.new("a", "p", "3")
    m:Add(b); m:Add(a1); m.md5Info[3] = a2
    assert(m:Contains("a") == a1, "a duplicate stays behind the first")
    b.name = "a"
    assert(m:Contains("a") == b, "a record renamed behind the list's back comes first")
    b.name = "c"
    a1.name = nil
    assert(m:Contains("a") == a2 and m:Contains(nil) == a1 and m:Contains("c") == b, "renamed away")
    a1.name = "a"
    m.md5Info[2] = FileMd5Path.new("z", "p", "4")
    assert(m:Contains("a") == a2 and m:HasName("z"), "a position replaced")
    m.md5Info[#m.md5Info] = nil
    assert(not m:HasName("a") and #m.md5Info == 2, "the last removed")
    m.md5Info[#m.md5Info + 1] = a1
    m:AddData(FileMd5Path.new("c", "p", "5"))
    assert(m.md5Info[1].name == "z" and m.md5Info[2] == a1 and m.md5Info[3].md5 == "5" and m:Contains("a") == a1,
           "appended through the view, then renewed")
    local copy = FileMd5Path.new()
    copy.name = "a"
    m:AddDataIfEmpty(copy)
    assert(#m.md5Info == 3, "a record named after it was made")
  )lua");
}

TEST_F(BindingsManifestTest, SavedAndLoadedThroughTheHolder) {
  player().prefs().set_string("data", data_folder() + "/");
  run_lua(R"lua(
    local folder = engine.prefs.get_string("data")
    local m = MD5InfoData.new()
    m:AddData(MD5InfoData.CreateMd5Info("ui.ab", "AssetBundles/Linux/ui.ab", "9e107d9d", "2048", "main", nil))
    m:AddData(FileMd5Path.new("code", "Code/x", "aa", "1", "c", "t", true))
    MD5InfoData.SaveData(folder .. "md5.json", m, false)
    FileMd5Path.SaveData(folder .. "one.json", m.md5Info[2])
    assert(AllJsonData.mD5InfoData ~= nil and #AllJsonData.mD5InfoData.md5Info == 0, "the holder starts empty")
    local loaded = MD5InfoData.GetMD5Data(folder .. "md5.json")
    assert(loaded == AllJsonData.mD5InfoData and loaded ~= m, "the holder holds what was read")
    assert(loaded:Contains("ui.ab").size == "2048" and loaded:Contains("ui.ab").content == nil, "fields kept")
    assert(loaded.md5Info[2].isAsync == true, "isAsync kept")
    AllJsonData.mD5InfoData = m
  )lua");
  ASSERT_NE(AllJsonData::mD5InfoData, nullptr);
  EXPECT_EQ(AllJsonData::mD5InfoData->md5Info.size(), 2u);
  EXPECT_EQ(AllJsonData::mD5InfoData->md5Info[0]->name, "ui.ab");
  std::ifstream file(data_folder() + "/md5.json");
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str().substr(0, 30), R"({"md5Info":[{"name":"ui.ab","p)");
  EXPECT_TRUE(std::filesystem::exists(data_folder() + "/one.json"));
}

TEST_F(BindingsManifestTest, FilesOutsideTheInstallationAreRefused) {
  const std::string outside = packaged_folder() + "-outside";
  std::filesystem::create_directories(outside);
  std::filesystem::create_directory_symlink(outside, data_folder() + "/link");
  player().prefs().set_string("data", data_folder() + "/");
  player().prefs().set_string("packaged", packaged_prefix());
  player().prefs().set_string("outside", outside + "/");
  packaged().write("md5.json", R"({"md5Info": []})");
  run_lua(R"lua(
    local data, packaged = engine.prefs.get_string("data"), engine.prefs.get_string("packaged")
    local outside = engine.prefs.get_string("outside")
    local m = MD5InfoData.new()
    local writes = {outside .. "md5.json", data .. "../escape.json", data .. "link/md5.json", packaged .. "md5.json",
                    "md5.json", ""}
    for _, path in ipairs(writes) do
      local ok, message = pcall(MD5InfoData.SaveData, path, m)
      local expected = "MD5InfoData.SaveData: the path '" .. path .. "' lies outside the writable data folder"
      assert(not ok and message:find(expected, 1, true), tostring(message))
      assert(not pcall(FileMd5Path.SaveData, path, FileMd5Path.new()), path)
    end
    local ok, message = pcall(MD5InfoData.GetMD5Data, outside .. "md5.json")
    assert(not ok and message:find("outside the writable data folder and the packaged-data folder", 1, true), message)
    assert(#MD5InfoData.GetMD5Data(packaged .. "md5.json").md5Info == 0, "a packaged manifest can be read")
  )lua");
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  std::filesystem::remove_all(outside);
}

}  // namespace
