#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/fs.h"
#include "player_fixture.h"

namespace fs = engine::fs;

namespace {

using halvo::testing::TempFolder;

// The failure's message, which must name the path.
template <class Action>
std::string io_failure(Action action) {
  try {
    action();
  } catch (const engine::IoError& failure) {
    return failure.what();
  }
  return "no failure";
}

TEST(FileSystem, WholeFilesRoundTrip) {
  TempFolder folder;
  const std::string path = folder.path() + "/data.bytes";
  const fs::Bytes bytes = {0x1F, 0x8B, 0x00, 0xFF, 0x00};
  fs::write_all_bytes(path, bytes);
  EXPECT_EQ(fs::read_all_bytes(path), bytes);
  fs::write_all_text(path, "短");  // replaces the longer content whole
  EXPECT_EQ(fs::read_all_text(path), "短");
  fs::write_all_text(path, "");
  EXPECT_TRUE(fs::read_all_bytes(path).empty());
  EXPECT_EQ(fs::list_files_recursive(folder.path()), (std::vector<std::string>{path}));  // no temporary left
}

TEST(FileSystem, TextDropsALeadingByteOrderMarkOnly) {
  TempFolder folder;
  EXPECT_EQ(fs::read_all_text(folder.write("bom.txt", "\xEF\xBB\xBF{\"md5Info\":[]}")), "{\"md5Info\":[]}");
  EXPECT_EQ(fs::read_all_text(folder.write("inner.txt", "a\xEF\xBB\xBF")), "a\xEF\xBB\xBF");
}

TEST(FileSystem, FailuresNameThePath) {
  TempFolder folder;
  const std::string missing = folder.path() + "/missing.bytes";
  const std::string in_missing_folder = folder.path() + "/no/such/folder/file";
  const std::string a_folder = folder.path() + "/Res";
  fs::create_directory(a_folder);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {missing, io_failure([&] { fs::read_all_bytes(missing); })},
      {a_folder, io_failure([&] { fs::read_all_bytes(a_folder); })},
      {in_missing_folder, io_failure([&] { fs::write_all_text(in_missing_folder, "x"); })},
      {a_folder, io_failure([&] { fs::write_all_text(a_folder, "x"); })},
      {a_folder, io_failure([&] { fs::delete_file(a_folder); })},
      {missing, io_failure([&] { fs::list_files_recursive(missing); })},
  };
  for (const auto& [path, message] : cases) {
    EXPECT_NE(message.find("'" + path + "'"), std::string::npos) << message;
  }
  EXPECT_TRUE(fs::directory_exists(a_folder));
}

TEST(FileSystem, ExistenceDeletionAndFolders) {
  TempFolder folder;
  const std::string file = folder.write("Photos\\/a.png", "png");
  const std::string nested = folder.path() + "/AssetBundles/Linux/deep";
  fs::create_directory(nested);
  fs::create_directory(nested);  // already there: nothing
  EXPECT_TRUE(fs::directory_exists(nested));
  EXPECT_FALSE(fs::file_exists(nested));
  EXPECT_TRUE(fs::file_exists(file));
  EXPECT_FALSE(fs::directory_exists(file));
  fs::delete_file(file);
  EXPECT_FALSE(fs::file_exists(file));
  EXPECT_NO_THROW(fs::delete_file(file));  // a missing file is no failure
}

TEST(FileSystem, ListsEveryFileUnderAFolderSorted) {
  TempFolder folder;
  const std::string b = folder.write("b.txt", "");
  const std::string a = folder.write("Code/Linux/5_2_1Updating.dll.bytes", "");
  const std::string c = folder.write("Code/a.txt", "");
  fs::create_directory(folder.path() + "/empty");
  EXPECT_EQ(fs::list_files_recursive(folder.path()), (std::vector<std::string>{a, c, b}));
}

TEST(FileSystem, ParentDirectory) {
  const std::pair<const char*, const char*> cases[] = {
      {"/data/Code/Linux/x.bytes", "/data/Code/Linux"}, {"name", ""}, {"/top", "/"}, {"a/b/", "a/b"}, {"", ""}};
  for (const auto& [path, parent] : cases) EXPECT_EQ(fs::parent_directory(path), parent) << path;
}

}  // namespace
