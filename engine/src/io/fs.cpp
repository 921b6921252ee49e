#include "engine/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "descriptor.h"
#include "engine/errors.h"

namespace engine::fs {

namespace stdfs = std::filesystem;

namespace {

std::string reason(const FilePath& path, int error) {
  if (path.confined() && error == EXDEV) return "it leads out of its folder";
  if (path.confined() && error == ELOOP) return "a symbolic link on its way is not followed here";
  return std::strerror(error);
}

[[noreturn]] void fail(const std::string& what, const FilePath& path, const std::string& why) {
  throw IoError(what + " '" + path.text() + "': " + why);
}

[[noreturn]] void fail_errno(const std::string& what, const FilePath& path, int error) {
  fail(what, path, reason(path, error));
}

[[noreturn]] void fail_over_limit(const FilePath& path, std::uint64_t max_bytes) {
  throw FormatError("cannot read '" + path.text() + "': it holds more than the limit of " + std::to_string(max_bytes) +
                    " bytes");
}

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown kind";
}

// O_NONBLOCK keeps open() of a FIFO from waiting for a writer; then anything
// but a regular file is refused.
Descriptor open_regular_file(const FilePath& path, struct stat& status) {
  Descriptor file(path.open(O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) fail_errno("cannot open", path, errno);
  if (::fstat(file.get(), &status) != 0) fail_errno("cannot read", path, errno);
  if (S_ISDIR(status.st_mode)) fail_errno("cannot read", path, EISDIR);
  if (!S_ISREG(status.st_mode)) {
    fail("cannot read", path, std::string("not a regular file (") + kind_of(status.st_mode) + ")");
  }
  return file;
}

// Sizes a buffer that a read fills next. Where the system offers huge pages
// for memory that asks for them, a large buffer gets them: filling 4 KiB
// pages spends most of a large read in page faults.
template <class Buffer>
void size_for_reading(Buffer& buffer, std::size_t size) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  buffer.reserve(size);
  const auto data = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t first = (data + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (data + buffer.capacity()) & ~(kHugePage - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  buffer.resize(size);
}

// Reads straight into the buffer that is returned. The size from fstat is a
// hint only, and one beyond the limit fails before any memory is taken; the
// bytes are counted as they arrive, and the buffer never grows past the
// limit by more than the one byte that tells the limit was passed.
template <class Buffer>
Buffer read_regular_file(const FilePath& path, std::uint64_t max_bytes) {
  struct stat status {};
  Descriptor file = open_regular_file(path, status);
  const auto claimed = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
  if (claimed > max_bytes) fail_over_limit(path, max_bytes);
  const std::uint64_t most = max_bytes == kNoLimit ? kNoLimit : max_bytes + 1;
  Buffer buffer;
  // One spare byte lets the last read see the end without growing the buffer.
  size_for_reading(buffer, static_cast<std::size_t>(std::min(claimed + 1, most)));
  std::size_t filled = 0;
  for (;;) {
    if (filled == buffer.size()) {
      if (filled > max_bytes) fail_over_limit(path, max_bytes);
      size_for_reading(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{filled} * 2, most)));
    }
    const ssize_t count = ::read(file.get(), buffer.data() + filled, buffer.size() - filled);
    if (count < 0) {
      if (errno == EINTR) continue;
      fail_errno("cannot read", path, errno);
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  if (filled > max_bytes) fail_over_limit(path, max_bytes);
  buffer.resize(filled);
  return buffer;
}

// The kind of what the path names (S_IFREG, S_IFDIR, ...), 0 for nothing.
// O_PATH opens without touching the file, so a FIFO never blocks here.
mode_t kind(const FilePath& path) {
  Descriptor file(path.open(O_PATH));
  struct stat status {};
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0) return 0;
  return status.st_mode & S_IFMT;
}

void write_fully(int fd, const char* data, std::size_t size, const FilePath& path) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail_errno("cannot write", path, errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The writer's pid of a temporary file "<name>.tmp-<pid>-<n>"; 0 for any
// other name.
pid_t temporary_writer(std::string_view name) {
  const std::size_t mark = name.rfind(".tmp-");
  if (mark == std::string_view::npos || mark == 0) return 0;
  const std::string_view numbers = name.substr(mark + 5);
  const std::size_t dash = numbers.find('-');
  if (dash == std::string_view::npos || !all_digits(numbers.substr(0, dash)) || !all_digits(numbers.substr(dash + 1))) {
    return 0;
  }
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(numbers.data(), numbers.data() + dash, pid);
  return error == std::errc() ? pid : 0;
}

// A temporary file whose writer no longer runs was left by a write that was
// killed: nothing will rename it. One of a process that runs (this one, or
// another player writing into the same folder) may be a write in progress
// and is kept; so is one whose pid has been reused, until that process ends
// too.
void remove_stale_temporaries(int folder) {
  DIR* listing = ::fdopendir(::dup(folder));
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing)) {
    const pid_t writer = temporary_writer(entry->d_name);
    if (writer > 0 && ::kill(writer, 0) != 0 && errno == ESRCH) {
      ::unlinkat(folder, entry->d_name, 0);
    }
  }
  ::closedir(listing);
}

// Only processes that are gone leave stale files, so one sweep of a folder
// per process finds them all; sweeping at every write would make a folder of
// n downloads cost n * n. Folders are told by path: an inode number comes back
// for a new folder once the old one is deleted.
void remove_stale_temporaries_once(const FilePath& folder_path, int folder) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard lock(mutex);
    if (!swept.insert(folder_path.text()).second) return;
  }
  remove_stale_temporaries(folder);
}

}  // namespace

std::string temporary_name(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

Bytes read_all_bytes(const FilePath& path, std::uint64_t max_bytes) {
  return read_regular_file<Bytes>(path, max_bytes);
}

std::string read_all_text(const FilePath& path, std::uint64_t max_bytes) {
  std::string text = read_regular_file<std::string>(path, max_bytes);
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

FileReader::FileReader(const FilePath& path, std::uint64_t max_bytes) : path_(path), max_bytes_(max_bytes) {
  struct stat status {};
  file_ = std::make_unique<Descriptor>(open_regular_file(path, status));
  claimed_ = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
  if (claimed_ > max_bytes) fail_over_limit(path, max_bytes);
}

FileReader::~FileReader() = default;

std::size_t FileReader::read(std::uint8_t* into, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t count = ::read(file_->get(), into + filled, size - filled);
    if (count < 0) {
      if (errno == EINTR) continue;
      fail_errno("cannot read", path_, errno);
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
    arrived_ += static_cast<std::uint64_t>(count);
    if (arrived_ > max_bytes_) fail_over_limit(path_, max_bytes_);
  }
  return filled;
}

void write_all_bytes(const FilePath& path, const Bytes& bytes) {
  write_all_text(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void write_all_text(const FilePath& path, std::string_view text) {
  const std::string name = path.name();
  if (name.empty() || name == "." || name == "..") fail_errno("cannot write", path, EISDIR);
  Descriptor folder(path.parent().open(O_RDONLY | O_DIRECTORY));
  if (folder.get() < 0) fail_errno("cannot open for writing", path, errno);
  struct stat status {};
  if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
    fail_errno("cannot write", path, EISDIR);
  }
  remove_stale_temporaries_once(path.parent(), folder.get());
  // A stale file of the same name (its pid reused by this process) is passed over.
  std::string temporary;
  int fd = -1;
  do {
    temporary = temporary_name(name);
    fd = ::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EEXIST);
  Descriptor file(fd);
  if (file.get() < 0) fail_errno("cannot open for writing", path, errno);
  try {
    // Not synced, the trade-off of the preferences store (docs/platform.md).
    write_fully(file.get(), text.data(), text.size(), path);
    if (file.close() != 0) fail_errno("cannot write", path, errno);
    if (::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
      fail_errno("cannot write", path, errno);
    }
  } catch (...) {
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    throw;
  }
}

bool file_exists(const FilePath& path) { return kind(path) == S_IFREG; }

bool directory_exists(const FilePath& path) { return kind(path) == S_IFDIR; }

void delete_file(const FilePath& path) {
  Descriptor folder(path.parent().open(O_PATH | O_DIRECTORY));
  if (folder.get() < 0) {
    if (errno == ENOENT) return;
    fail_errno("cannot delete", path, errno);
  }
  if (::unlinkat(folder.get(), path.name().c_str(), 0) != 0 && errno != ENOENT) {
    fail_errno("cannot delete", path, errno);
  }
}

void create_directory(const FilePath& path) {
  if (directory_exists(path)) return;
  const FilePath parent = path.parent();
  // Only a folder that cannot be looked at is its own parent.
  if (parent.text() == path.text() && parent.name() == path.name())
    fail_errno("cannot create the folder", path, ENOENT);
  create_directory(parent);
  // Each folder is made inside its parent's descriptor, so a confined path
  // stays inside its folder at every step.
  Descriptor folder(parent.open(O_PATH | O_DIRECTORY));
  if (folder.get() < 0) fail_errno("cannot create the folder", path, errno);
  if (::mkdirat(folder.get(), path.name().c_str(), 0777) != 0 && errno != EEXIST) {
    fail_errno("cannot create the folder", path, errno);
  }
  if (Descriptor made(path.open(O_PATH | O_DIRECTORY)); made.get() < 0) {
    fail_errno("cannot create the folder", path, errno);
  }
}

std::vector<std::string> list_files_recursive(const std::string& directory) {
  std::vector<std::string> files;
  std::error_code error;
  stdfs::recursive_directory_iterator it(directory, error), end;
  if (error) fail("cannot list", directory, error.message());
  for (; it != end; it.increment(error)) {
    if (error) fail("cannot list", directory, error.message());
    if (it->is_regular_file(error)) files.push_back(it->path().string());
  }
  if (error) fail("cannot list", directory, error.message());
  std::sort(files.begin(), files.end());
  return files;
}

std::string parent_directory(const std::string& path) { return stdfs::path(path).parent_path().string(); }

}  // namespace engine::fs
