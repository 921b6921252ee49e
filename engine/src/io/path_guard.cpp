#include "engine/path_guard.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "descriptor.h"

namespace engine::fs {

namespace stdfs = std::filesystem;

struct FilePath::Folder {
  Descriptor descriptor;
};

namespace {

// Drops trailing separators, so that "a/b/" names b inside a.
std::string trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::vector<std::string> parts_of(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

// For kernels without openat2: one part at a time, never following a link.
// ".." may not climb above the folder, and a symbolic link on the way is
// refused, since following it safely would mean resolving it here.
int open_by_walk(int folder, const std::string& path, int flags, unsigned mode) {
  const std::vector<std::string> parts = parts_of(path);
  std::vector<Descriptor> chain;
  chain.emplace_back(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (chain.back().get() < 0) return -1;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    if (parts[i] == "..") {
      if (chain.size() == 1) {
        errno = EXDEV;
        return -1;
      }
      chain.pop_back();
      continue;
    }
    if (last) {
      // O_NOFOLLOW keeps this safe; the look first only gives a link its own reason.
      struct stat status {};
      if (::fstatat(chain.back().get(), parts[i].c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(status.st_mode)) {
        errno = ELOOP;
        return -1;
      }
      return ::openat(chain.back().get(), parts[i].c_str(), flags | O_NOFOLLOW, mode);
    }
    Descriptor step(::openat(chain.back().get(), parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (step.get() < 0) return -1;
    struct stat status {};
    if (::fstat(step.get(), &status) != 0) return -1;
    if (!S_ISDIR(status.st_mode)) {
      errno = S_ISLNK(status.st_mode) ? ELOOP : ENOTDIR;
      return -1;
    }
    chain.push_back(std::move(step));
  }
  return ::openat(chain.back().get(), ".", flags, mode);
}

// Cleared once the kernel has said that it has no openat2.
std::atomic<bool> kernel_resolves_beneath{true};

int open_beneath(int folder, const std::string& path, int flags, unsigned mode) {
  if (kernel_resolves_beneath.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const char* name = path.empty() ? "." : path.c_str();
    // EAGAIN: a rename raced the resolution; trying again is safe.
    for (int attempt = 0; attempt < 64; ++attempt) {
      const long fd = ::syscall(SYS_openat2, folder, name, &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno != EAGAIN && errno != EINTR) break;
    }
    if (errno == ENOSYS) kernel_resolves_beneath = false;
    // A system-call filter may refuse openat2 itself with EPERM; the walk
    // then gives the true answer.
    if (errno != ENOSYS && errno != EPERM) return -1;
  }
  return open_by_walk(folder, path, flags, mode);
}

}  // namespace

FilePath::FilePath(std::string path) : text_(std::move(path)), beneath_(text_) {}

FilePath::FilePath(const char* path) : FilePath(std::string(path)) {}

FilePath::FilePath(std::string text, std::shared_ptr<const Folder> folder, std::string beneath)
    : text_(std::move(text)), folder_(std::move(folder)), beneath_(std::move(beneath)) {}

FilePath FilePath::parent() const {
  const std::string text = stdfs::path(trimmed(text_)).parent_path().string();
  const std::string beneath = stdfs::path(trimmed(beneath_)).parent_path().string();
  // A bare plain name lies in the working folder.
  return FilePath(text, folder_, beneath.empty() ? "." : beneath);
}

std::string FilePath::name() const { return stdfs::path(trimmed(beneath_)).filename().string(); }

int FilePath::open(int flags, unsigned mode) const {
  flags |= O_CLOEXEC;
  if (!folder_) return ::open(beneath_.c_str(), flags, mode);
  return open_beneath(folder_->descriptor.get(), beneath_, flags, mode);
}

std::optional<FilePath> confine(const std::string& path, const std::vector<std::string>& folders) {
  if (path.find('\0') != std::string::npos || !stdfs::path(path).is_absolute()) return std::nullopt;
  std::error_code error;
  const stdfs::path full = stdfs::weakly_canonical(path, error);
  if (error) return std::nullopt;
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    stdfs::path root = stdfs::weakly_canonical(stdfs::absolute(folder, error), error);
    if (error) continue;
    if (!root.has_filename()) root = root.parent_path();  // a trailing separator
    const stdfs::path inside = full.lexically_relative(root);
    if (inside.empty() || *inside.begin() == "..") continue;
    Descriptor descriptor(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (descriptor.get() < 0) continue;
    return FilePath(path, std::make_shared<const FilePath::Folder>(FilePath::Folder{std::move(descriptor)}), inside.string());
  }
  return std::nullopt;
}

}  // namespace engine::fs
