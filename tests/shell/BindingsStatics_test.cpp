// Statics of the shell's classes read and written from Lua, the class
// tables' errors, the live lists and the archive table.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "LoadAB.h"
#include "LoadDll.h"
#include "NativeExtern.h"
#include "PlatformForAB.h"
#include "archive_builder.h"
#include "bindings_fixture.h"
#include "engine/archive.h"
#include "engine/prefs.h"

namespace {

class BindingsStaticsTest : public halvo::testing::BindingsTest {
 protected:
  void customize(engine::PlayerSettings& settings) override {
    BindingsTest::customize(settings);
    settings.url_handler = [this](const std::string& url) { opened.push_back(url); };
  }
  std::vector<std::string> opened;
};

TEST_F(BindingsStaticsTest, NativeExternStaticsAreTheCppStatics) {
  NativeExtern::appVersion = "6.0.0.1";
  run_lua(R"lua(
    assert(NativeExtern.appVersion == "6.0.0.1", "a C++ write is seen")
    assert(NativeExtern.isInChina == true and NativeExtern.updateFinish == false and NativeExtern.zipJson == true)
    assert(NativeExtern["启用两个Json"] == false and NativeExtern.serverRoot == "halvo")
    assert(NativeExtern.dccurateAddress == "" and NativeExtern.instance == nil)
    NativeExtern.updateFinish = true
    NativeExtern["启用两个Json"] = true
    NativeExtern.isInChina = false
    NativeExtern.serverPath = "5_2_2"
    NativeExtern.dccurateAddress = "10.0.0.1"
    assert(rawget(NativeExtern, "updateFinish") == nil, "nothing is kept in the Lua table")
  )lua");
  EXPECT_TRUE(NativeExtern::updateFinish);
  EXPECT_TRUE(NativeExtern::启用两个Json);
  EXPECT_FALSE(NativeExtern::isInChina);
  EXPECT_EQ(NativeExtern::serverPath, "5_2_2");
  EXPECT_EQ(NativeExtern::dccurateAddress, "10.0.0.1");
}

TEST_F(BindingsStaticsTest, WrongUsesOfClassTablesRaiseNamingTheMember) {
  run_lua(R"lua(
    local cases = {
      {function() NativeExtern.updateFinish = "yes" end,
       "NativeExtern.updateFinish takes a boolean, got a string value"},
      {function() NativeExtern.serverPath = 5 end, "NativeExtern.serverPath takes a string, got a number value"},
      {function() return NativeExtern.updatefinish end, "NativeExtern has no member 'updatefinish'"},
      {function() NativeExtern.extra = 1 end, "NativeExtern has no member 'extra'"},
      {function() LoadAB.PersistentDataPath = "/x/" end, "LoadAB.PersistentDataPath is read-only"},
      {function() LoadDll.instance = nil end, "LoadDll.instance is read-only"},
      {function() PlatformForAB.GetPlatformForAssetBundles("Amiga") end, "unknown platform kind 'Amiga'"},
      {function() NativeExtern.ExtractFirstThreeDigits(nil) end, "ExtractFirstThreeDigits was given no text"},
      {function() NativeExtern.instance = "NativeExtern" end, "bad argument #3"},
      {function() LoadAB.listNoDel[5] = "x" end, "LoadAB.listNoDel: position 5 is outside 1..4"},
      {function() LoadAB.listNoDel[1] = nil end, "only the last element can be removed"},
      {function() return LoadAB.listNoDel.first end, "LoadAB.listNoDel is indexed by position"},
      {function() LoadAB.listNoDel[1] = true end, "LoadAB.listNoDel[1] takes a string, got a boolean value"},
    }
    for i, case in ipairs(cases) do
      local ok, message = pcall(case[1])
      assert(not ok, "case " .. i .. " raised nothing")
      assert(message:find(case[2], 1, true), "case " .. i .. ": " .. message)
    end
  )lua");
}

TEST_F(BindingsStaticsTest, StorageLocationsAndPlatformNames) {
  player().prefs().set_string("AB_Bin_FileName", "");
  const std::string data = data_folder() + "/";
  player().prefs().set_string("data", data);
  run_lua(R"lua(
    for _, class in ipairs({PlatformForAB, LoadAB}) do
      assert(class.PersistentDataPath == engine.prefs.get_string("data"), "PersistentDataPath")
      assert(class.PersistentDataPath4Res == class.PersistentDataPath .. "Res/", "Res")
      assert(class.PersistentDataPath4Photo == class.PersistentDataPath .. "Photos\\", "Photos")
      assert(class["ab包后缀名"] == ".ab")
      assert(class.GetPlatformForAssetBundles("Android") == "AndroidQelvan")
      assert(class.GetPlatformForAssetBundles("LinuxEditor") == nil)
    end
    assert(PlatformForAB.BinFileName == "", "the stored empty name")
    assert(LoadAB.GetPlatformName() == "Linux")
    assert(LoadAB.AssetBundleName2Url("ui.ab") == LoadAB.StreamingAssetsPath .. "AssetBundles/Linux/ui.ab")
    LoadAB.StreamingAssetsPath = "/mnt/obb"
    assert(PlatformForAB.StreamingAssetsPath == "/mnt/obb", "written through to PlatformForAB")
  )lua");
  EXPECT_EQ(PlatformForAB::StreamingAssetsPath(), "/mnt/obb");
  EXPECT_TRUE(std::filesystem::is_directory(data + "Photos\\"));
  run_lua(R"lua(
    PlatformForAB.StreamingAssetsPath = nil
    assert(LoadAB.StreamingAssetsPath:sub(-1) == "/" and LoadAB.StreamingAssetsPath ~= "/mnt/obb")
  )lua");
  EXPECT_EQ(LoadAB::StreamingAssetsPath(), packaged_prefix());
}

TEST_F(BindingsStaticsTest, ListNoDelIsALiveView) {
  run_lua(R"lua(
    local list = LoadAB.listNoDel
    assert(#list == 3 and list[1] == "textfonts.ab" and list[3] == "background.ab" and list[4] == nil)
    table.insert(list, "ab01_updating.ab")
    table.insert(list, 1, "first.ab")
    table.remove(list, 2)
    list[1] = "renamed.ab"
    local seen = {}
    for i, name in ipairs(LoadAB.listNoDel) do seen[i] = name end
    assert(table.concat(seen, " ") == "renamed.ab abfolder_tavro专用.ab background.ab ab01_updating.ab")
    assert(LoadAB.listNoDel == list, "one list")
  )lua");
  EXPECT_EQ(LoadAB::listNoDel,
            (std::vector<std::string>{"renamed.ab", "abfolder_tavro专用.ab", "background.ab", "ab01_updating.ab"}));
}

TEST_F(BindingsStaticsTest, TheArchiveTableIsALiveView) {
  const std::string path = halvo::testing::ArchiveBuilder().text("alltext", "help").write(packaged_folder() + "/a.ab");
  PlatformForAB::abs["background.ab"] = engine::AssetArchive::open(path);
  run_lua(R"lua(
    local abs = PlatformForAB.abs
    local archive = abs["background.ab"]
    assert(#abs == 1 and archive.path:sub(-4) == "a.ab" and archive.released == false)
    assert(abs["missing.ab"] == nil)
    abs["copy.ab"] = archive
    local names = {}
    for name, each in pairs(abs) do names[#names + 1] = name; assert(each == archive) end
    assert(table.concat(names, " ") == "background.ab copy.ab", table.concat(names, " "))
    abs["background.ab"] = nil
    assert(not pcall(function() abs["x.ab"] = "not an archive" end))
  )lua");
  ASSERT_EQ(PlatformForAB::abs.size(), 1u);
  EXPECT_EQ(PlatformForAB::abs.begin()->first, "copy.ab");
}

TEST_F(BindingsStaticsTest, HostOperationsAndTheBootComponent) {
  auto boot = std::make_shared<LoadDll>();
  LoadDll::instance = engine::Ref<LoadDll>(boot);
  run_lua(R"lua(
    assert(NativeExtern.ExtractFirstThreeDigits("5.2") == 520 and NativeExtern.ExtractFirstThreeDigits("") == 0)
    assert(NativeExtern.GetOrientation() == 2, "landscape-left on a wide screen")
    NativeExtern.GetAppVersion()
    NativeExtern.TestATO_System()
    NativeExtern.OpenURL("https://example.com/?a=1&b=2")
    local bootComponent = LoadDll.instance
    assert(bootComponent:kind() == "LoadDll" and bootComponent.mainCamera == nil)
    bootComponent:QuickStart("widget")
    bootComponent:OpenSpecialGiftPanel(nil)
  )lua");
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/?a=1&b=2"}));
  EXPECT_EQ(player().prefs().get_int("快速进入"), 1);
  EXPECT_EQ(player().prefs().get_int("特惠礼包"), 1);
}

}  // namespace
