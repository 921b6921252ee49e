#include "engine/path_guard.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "descriptor.h"

namespace engine::fs {

namespace stdfs = std::filesystem;

struct FilePath::Folder {
  Descriptor descriptor;
  // What it is, so that a folder named by the same text is known for the same.
  dev_t device;
  ino_t inode;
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

std::shared_ptr<const FilePath::Folder> FilePath::folder_named(const std::string& text) {
  // Few folders are named, and each again and again; a process that names
  // many more starts afresh rather than keeping every one open.
  constexpr std::size_t kMostKept = 16;
  static std::mutex mutex;
  static std::unordered_map<std::string, std::shared_ptr<const Folder>> kept;
  struct stat named {};
  if (::stat(text.c_str(), &named) != 0 || !S_ISDIR(named.st_mode)) return nullptr;
  std::lock_guard lock(mutex);
  auto found = kept.find(text);
  if (found != kept.end() && found->second->device == named.st_dev && found->second->inode == named.st_ino) {
    return found->second;
  }
  Descriptor descriptor(::open(text.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat opened {};
  if (descriptor.get() < 0 || ::fstat(descriptor.get(), &opened) != 0) return nullptr;
  auto folder = std::make_shared<const Folder>(Folder{std::move(descriptor), opened.st_dev, opened.st_ino});
  if (kept.size() >= kMostKept) kept.clear();
  kept[text] = folder;
  return folder;
}

namespace {

// An absolute path without empty parts and "."; none when a part is ".."
// (which a link before it would move) or the path ends in a separator
// (which asks for a folder).
std::optional<std::string> plainly(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.back() == '/') return std::nullopt;
  std::string plain;
  plain.reserve(path.size());
  for (std::size_t start = 1; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") (plain += '/') += part;
    start = end + 1;
  }
  return plain.empty() ? "/" : plain;
}

// The part of path beneath folder as both are written: the common form,
// built as the folder's path and a name.
std::optional<std::string> written_beneath(const std::string& path, const std::string& folder) {
  const std::optional<std::string> plain_path = plainly(path);
  const std::optional<std::string> plain_folder = plainly(trimmed(folder));
  if (!plain_path || !plain_folder) return std::nullopt;
  if (*plain_path == *plain_folder) return ".";
  const std::string_view base = *plain_folder == "/" ? "" : std::string_view(*plain_folder);
  if (!plain_path->starts_with(base) || (*plain_path)[base.size()] != '/') return std::nullopt;
  return plain_path->substr(base.size() + 1);
}

enum class Beneath { Yes, Unsure };

// Whether the links on the way of what exists of path resolve beneath the
// folder: what the canonical form would tell, in one system call. The
// kernel resolves a path part by part and fails at the first part that
// leads out, so a path that is missing from some part on has resolved
// beneath up to it; what does not exist yet is taken as written, as the
// canonical form takes it. Unsure whenever the kernel cannot say so (no
// openat2, a link that leads out or is absolute, no permission).
Beneath resolves_beneath(int folder, const std::string& path) {
  if (!kernel_resolves_beneath.load(std::memory_order_relaxed)) return Beneath::Unsure;
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
  if (fd >= 0) {
    ::close(static_cast<int>(fd));
    return Beneath::Yes;
  }
  if (errno == ENOSYS) kernel_resolves_beneath = false;
  return errno == ENOENT || errno == ENOTDIR ? Beneath::Yes : Beneath::Unsure;
}

}  // namespace

std::optional<FilePath> confine(const std::string& path, const std::vector<std::string>& folders) {
  if (path.find('\0') != std::string::npos || !stdfs::path(path).is_absolute()) return std::nullopt;
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    const std::optional<std::string> inside = written_beneath(path, folder);
    if (!inside) continue;
    std::shared_ptr<const FilePath::Folder> opened = FilePath::folder_named(folder);
    if (!opened || resolves_beneath(opened->descriptor.get(), *inside) != Beneath::Yes) break;
    return FilePath(path, std::move(opened), *inside);
  }
  return FilePath::confine_resolved(path, folders);
}

// Every link resolved now, on both sides: how a path not written beneath its
// folder, or one that the kernel is unsure of, is confined.
std::optional<FilePath> FilePath::confine_resolved(const std::string& path, const std::vector<std::string>& folders) {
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
    std::shared_ptr<const Folder> opened = folder_named(root.string());
    if (!opened) continue;
    return FilePath(path, std::move(opened), inside.string());
  }
  return std::nullopt;
}

}  // namespace engine::fs
