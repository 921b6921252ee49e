#include "engine/fs.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "player_fixture.h"

namespace fs = engine::fs;

namespace {

// The largest single allocation made while a test watches, so that a test can
// show that a read took no memory for a size it did not read.
std::atomic<bool> watching{false};
std::atomic<std::size_t> largest_allocation{0};

template <class Action>
std::size_t largest_allocation_during(Action action) {
  largest_allocation = 0;
  watching = true;
  action();
  watching = false;
  return largest_allocation;
}

}  // namespace

// The replacement pair allocates with malloc and frees with free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  if (watching) largest_allocation = std::max<std::size_t>(largest_allocation, size);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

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

// A limit is checked against the size the file claims before anything is
// taken, and against the bytes as they come, so neither a sparse giant nor a
// file that claims no size at all gets past it.
TEST(FileSystem, ReadsStopAtTheirLimit) {
  TempFolder folder;
  const std::string sparse = folder.path() + "/huge.bytes";
  ASSERT_EQ(truncate(folder.write("huge.bytes", "").c_str(), std::int64_t{6} << 30), 0);
  const std::uint64_t limit = std::uint64_t{256} << 20;
  std::string message;
  const std::size_t taken = largest_allocation_during([&] {
    try {
      fs::read_all_bytes(sparse, limit);
    } catch (const engine::FormatError& failure) {
      message = failure.what();
    }
  });
  EXPECT_EQ(message, "cannot read '" + sparse + "': it holds more than the limit of 268435456 bytes");
  EXPECT_LT(taken, std::size_t{1} << 20);

  const std::string four = folder.write("four.txt", "1234");
  EXPECT_EQ(fs::read_all_text(four, 4), "1234");
  EXPECT_EQ(fs::read_all_bytes(four, 4).size(), 4u);
  EXPECT_THROW(fs::read_all_text(four, 3), engine::FormatError);
  EXPECT_THROW(fs::read_all_bytes(four, 0), engine::FormatError);
  // Claims a size of 0 and holds more.
  EXPECT_FALSE(fs::read_all_text("/proc/self/maps").empty());
  EXPECT_THROW(fs::read_all_text("/proc/self/maps", 16), engine::FormatError);
}

// A FIFO without a writer would block open() for ever: the test dies by
// its alarm if the read waits.
TEST(FileSystem, OnlyRegularFilesAreReadAndNoneBlocks) {
  TempFolder folder;
  const std::string fifo = folder.path() + "/UpdateAndroidQelvan.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket_path = folder.path() + "/socket";
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::pair<std::string, std::string> cases[] = {
      {fifo, "cannot read '" + fifo + "': not a regular file (a FIFO)"},
      {socket_path, "cannot open '" + socket_path + "': No such device or address"},
      {"/dev/null", "cannot read '/dev/null': not a regular file (a character device)"},
      {folder.path(), "cannot read '" + folder.path() + "': Is a directory"},
  };
  alarm(10);
  for (const auto& [path, message] : cases) {
    EXPECT_EQ(io_failure([&] { fs::read_all_bytes(path); }), message);
    EXPECT_THROW(fs::read_all_text(path), engine::IoError) << path;
    EXPECT_FALSE(fs::file_exists(path)) << path;
  }
  alarm(0);
  close(listener);
}

// A write removes what killed writes left in its folder: the temporary files
// of writers that no longer run. Those of running writers (this process
// among them) and names that only look alike stay.
TEST(FileSystem, AWriteRemovesTheTemporaryFilesOfWritersThatAreGone) {
  TempFolder folder;
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  const std::vector<std::string> stale = {"5_2_1Updating.dll.bytes.tmp-" + dead + "-0", "b.json.tmp-" + dead + "-17"};
  const std::vector<std::string> kept = {
      "a.tmp-" + std::to_string(getpid()) + "-3",
      "b.tmp-" + std::to_string(getppid()) + "-0",
      "c.tmp-" + dead,
      "d.tmp-" + dead + "-x",
      ".tmp-" + dead + "-1",
      "e.tmp-" + dead + "-1.bak",
  };
  for (const auto& names : {stale, kept}) {
    for (const std::string& name : names) folder.write(name, "a part");
  }
  folder.write("sub/f.tmp-" + dead + "-0", "another folder's");
  const std::string target = folder.path() + "/5_2_1Updating.dll.bytes";
  fs::write_all_text(target, "whole");

  std::vector<std::string> expected = {target, folder.path() + "/sub/f.tmp-" + dead + "-0"};
  for (const std::string& name : kept) expected.push_back(folder.path() + "/" + name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(fs::list_files_recursive(folder.path()), expected);
  EXPECT_EQ(fs::read_all_text(target), "whole");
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
