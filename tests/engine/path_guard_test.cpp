/*
 * Checks that fs::confine() accepts a path only if it lies in one of the given folders, and that
 * the file operations hold to this when the folder tree changes afterwards. Layout builds the tree
 * with links that lead in and out. The same list of operations runs twice: once with the kernel
 * resolving paths through openat2, and once in a child process where a filter makes that call fail
 * and a walk takes its place.
 */
#include "engine/path_guard.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "engine/errors.h"
#include "engine/fs.h"
#include "player_fixture.h"

namespace fs = engine::fs;
namespace stdfs = std::filesystem;

namespace {

using halvo::testing::TempFolder;

// A folder with a file, a sub-folder, the backslash folder "Photos\", a
// link that leads out and two that lead in (one relative, one absolute),
// beside a folder outside it.
class Layout {
 public:
  Layout() {
    // The writes come first because the links need the root folder to exist.
    temp.write("root/in.txt", "in");
    temp.write("root/sub/x.txt", "x");
    temp.write("root/Photos\\/a.png", "png");
    temp.write("outside/secret.txt", "secret");
    stdfs::create_directory_symlink(outside(), root() + "/link_out");
    // A relative target is resolved from the folder that holds the link, so "sub" means root/sub.
    stdfs::create_directory_symlink("sub", root() + "/link_in");
    stdfs::create_directory_symlink(root() + "/sub", root() + "/absolute_in");
  }
  std::string root() const { return temp.path() + "/root"; }
  std::string outside() const { return temp.path() + "/outside"; }

  TempFolder temp;
};

bool confined(const std::string& path, const std::vector<std::string>& folders) {
  return fs::confine(path, folders).has_value();
}

TEST(PathGuard, APathIsConfinedOnlyToAFolderThatHoldsIt) {
  Layout layout;
  const std::string root = layout.root();
  struct Case {
    std::string path;
    std::vector<std::string> folders;
    bool inside;
  };
  // Paths that do not exist yet are allowed, but the folder itself must exist, as the "gone" case
  // shows. The case with "2" appended names a sibling whose text starts with the root's, which a
  // bare prefix comparison would let in. The last case has 9 bytes: 7 for "/in.txt", then a NUL
  // and an "x".
  const Case cases[] = {
      {root + "/in.txt", {root}, true},
      {root + "/in.txt", {root + "/"}, true},
      {root + "/sub/../in.txt", {root}, true},
      {root + "/Photos\\a.png", {root}, true},
      {root + "/Photos\\/a.png", {root}, true},
      {root + "/link_in/x.txt", {root}, true},
      {root + "/absolute_in/x.txt", {root}, true},
      {root + "/link_in/new/x.txt", {root}, true},
      {root + "/link_out/new/x.txt", {root}, false},
      {root + "/in.txt/x.txt", {root}, true},
      {root + "/not/there/yet.txt", {root}, true},
      {root, {root}, true},
      {root + "/in.txt", {layout.outside(), root}, true},
      {root + "/../outside/secret.txt", {root}, false},
      {root + "/link_out/secret.txt", {root}, false},
      {root + "2/in.txt", {root}, false},
      {"in.txt", {root}, false},
      {"", {root}, false},
      {root + "/in.txt", {}, false},
      {root + "/in.txt", {""}, false},
      {root + "/gone/x.txt", {root + "/gone"}, false},
      {root + std::string("/in.txt\0x", 9), {root}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(confined(c.path, c.folders), c.inside) << c.path;
  EXPECT_EQ(fs::confine(root + "/in.txt", {root})->text(), root + "/in.txt");
}

TEST(PathGuard, AFolderMadeAgainIsTheOneThatLaterPathsLeadInto) {
  Layout layout;
  const std::string folder = layout.root() + "/sub";
  fs::write_all_text(*fs::confine(folder + "/first.txt", {folder}), "1");
  // A rename moves the folder itself, so anything still holding the old folder would now write
  // into "old"; the new folder must be looked up afresh.
  stdfs::rename(folder, layout.root() + "/old");
  stdfs::create_directory(folder);
  fs::write_all_text(*fs::confine(folder + "/second.txt", {folder}), "2");
  EXPECT_EQ(fs::read_all_text(folder + "/second.txt"), "2");
  EXPECT_FALSE(stdfs::exists(layout.root() + "/old/second.txt"));

  // Now a link to the folder outside: the folder as it is named now.
  stdfs::remove_all(folder);
  stdfs::create_directory_symlink(layout.outside(), folder);
  fs::write_all_text(*fs::confine(folder + "/third.txt", {folder}), "3");
  // The folder to confine to may itself be a link: what it points to then counts as the inside.
  EXPECT_EQ(fs::read_all_text(layout.outside() + "/third.txt"), "3");
}

// What a confined path does, as a list of the outcomes that were not as
// expected (empty when all were); run with the kernel's resolution and,
// in a child, with the walk that stands in for it.
std::vector<std::string> confined_operations_misbehave(bool kernel_resolves) {
  // The flag changes only the refusal text expected further down; the operations are the same in
  // both runs.
  Layout layout;
  const std::string root = layout.root();
  std::vector<std::string> wrong;
  // Collects failures as text instead of asserting, so that the child process can return them to
  // its parent.
  const auto expect = [&wrong](bool holds, const std::string& what) {
    if (!holds) wrong.push_back(what);
  };
  // Dereferences the result unchecked, so it may be used only for paths that are inside at that
  // moment.
  const auto in = [&root](const std::string& relative) { return *fs::confine(root + "/" + relative, {root}); };

  expect(fs::read_all_text(in("in.txt")) == "in", "read");
  expect(fs::read_all_text(in("link_in/x.txt")) == "x", "read through a link checked when confined");
  // Neither "deep" nor "er" exists yet; the call has to make both.
  fs::create_directory(in("Photos\\/deep/er"));
  fs::write_all_text(in("Photos\\/deep/er/b.png"), "b");
  expect(fs::read_all_text(root + "/Photos\\/deep/er/b.png") == "b", "write in new folders");
  expect(fs::file_exists(in("in.txt")) && !fs::file_exists(in("sub")), "file exists");
  expect(fs::directory_exists(in("sub")) && !fs::directory_exists(in("in.txt")), "directory exists");
  fs::delete_file(in("in.txt"));
  expect(!stdfs::exists(root + "/in.txt"), "delete");

  // Each path is checked while "swap" is a folder inside, then "swap" becomes
  // a link that leads out before the path is used.
  stdfs::create_directory(root + "/swap");
  // Has the same name as the file outside, so a link wrongly followed would find a real file to
  // read or delete.
  layout.temp.write("root/swap/secret.txt", "inside");
  // These have to be made before the swap: afterwards confine() would give no path to dereference.
  const fs::FilePath read_path = in("swap/secret.txt");
  const fs::FilePath write_path = in("swap/new.txt");
  const fs::FilePath folder_path = in("swap/made");
  const fs::FilePath delete_path = in("swap/secret.txt");
  stdfs::remove_all(root + "/swap");
  stdfs::create_directory_symlink(layout.outside(), root + "/swap");
  const std::string reason =
      kernel_resolves ? "it leads out of its folder" : "a symbolic link on its way is not followed here";
  // Passes only if the action throws IoError and the message holds the quoted path followed
  // directly by the reason; a wrong text is kept for the report.
  const auto refused = [&](const auto& action, const std::string& what, const std::string& path) {
    try {
      action();
      wrong.push_back(what + ": not refused");
    } catch (const engine::IoError& failure) {
      const std::string message = failure.what();
      if (message.find("'" + path + "': " + reason) == std::string::npos) wrong.push_back(what + ": " + message);
    }
  };
  refused([&] { fs::read_all_text(read_path); }, "read after the swap", root + "/swap/secret.txt");
  refused([&] { fs::write_all_text(write_path, "x"); }, "write after the swap", root + "/swap/new.txt");
  // The message names the swapped link itself, where the way is blocked, and not the folder that
  // was to be made.
  refused([&] { fs::create_directory(folder_path); }, "folder after the swap", root + "/swap");
  refused([&] { fs::delete_file(delete_path); }, "delete after the swap", root + "/swap/secret.txt");
  // An existence check answers false for an escaping path instead of throwing.
  expect(!fs::file_exists(read_path), "exists after the swap");
  expect(fs::read_all_text(layout.outside() + "/secret.txt") == "secret", "outside untouched");
  // Listing gives files only, so a stray folder would go unnoticed without the separate check for
  // "made".
  expect(fs::list_files_recursive(layout.outside()).size() == 1 && !stdfs::exists(layout.outside() + "/made"),
         "nothing made outside");
  return wrong;
}

TEST(PathGuard, AConfinedPathNeverLeadsOutOfItsFolder) {
  EXPECT_EQ(confined_operations_misbehave(true), std::vector<std::string>{});
}

// As where a system-call filter answers openat2 with ENOSYS (older
// kernels, some containers): the walk must refuse the same escapes.
TEST(PathGuard, WithoutOpenat2TheWalkRefusesTheSameEscapes) {
  // Runs in a child because a seccomp filter cannot be taken off again and would stay on for the
  // later tests.
  const std::string outcome = halvo::testing::run_in_child([] {
    // Loads the system-call number and compares it with openat2: a match goes on to the next
    // statement, which returns ENOSYS, and any other number skips one statement and is allowed.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // Without extra privileges the kernel takes a filter only after no_new_privs is set, so this
    // order matters.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      // A non-empty text fails the test; otherwise it could pass with openat2 still working and
      // the walk never tried.
      return std::string("no filter");
    }
    std::string wrong;
    for (const std::string& each : confined_operations_misbehave(false)) wrong += each + "\n";
    return wrong;
  });
  EXPECT_EQ(outcome, "");
}

}  // namespace
