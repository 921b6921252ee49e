#include "engine/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "engine/errors.h"

namespace engine::fs {

namespace stdfs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, const std::string& reason) {
  throw IoError(what + " '" + path + "': " + reason);
}

[[noreturn]] void fail_errno(const std::string& what, const std::string& path, int error) {
  fail(what, path, std::strerror(error));
}

// Closes the descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failed close (a lost write) can be reported.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

void write_fully(int fd, const char* data, std::size_t size, const std::string& path) {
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

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

// O_NONBLOCK keeps open() of a FIFO from waiting for a writer; then anything
// but a regular file is refused.
Descriptor open_regular_file(const std::string& path, struct stat& status) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) fail_errno("cannot open", path, errno);
  if (::fstat(file.get(), &status) != 0) fail_errno("cannot read", path, errno);
  if (S_ISDIR(status.st_mode)) fail_errno("cannot read", path, EISDIR);
  if (!S_ISREG(status.st_mode))
    fail("cannot read", path, std::string("not a regular file (") + kind_of(status.st_mode) + ")");
  return file;
}

[[noreturn]] void fail_over_limit(const std::string& path, std::uint64_t max_bytes) {
  throw FormatError("cannot read '" + path + "': it holds more than the limit of " + std::to_string(max_bytes) +
                    " bytes");
}

// Reads straight into the buffer that is returned. The size from fstat is a
// hint only, and one beyond the limit fails before any memory is taken; the
// bytes are counted as they arrive, and the buffer never grows past the
// limit by more than the one byte that tells the limit was passed.
template <class Buffer>
Buffer read_regular_file(const std::string& path, std::uint64_t max_bytes) {
  struct stat status {};
  Descriptor file = open_regular_file(path, status);
  const auto claimed = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
  if (claimed > max_bytes) fail_over_limit(path, max_bytes);
  const std::uint64_t most = max_bytes == kNoLimit ? kNoLimit : max_bytes + 1;
  Buffer buffer;
  // One spare byte lets the last read see the end without growing the buffer.
  buffer.resize(static_cast<std::size_t>(std::min(claimed + 1, most)));
  std::size_t filled = 0;
  for (;;) {
    if (filled == buffer.size()) {
      if (filled > max_bytes) fail_over_limit(path, max_bytes);
      buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{filled} * 2, most)));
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
}  // namespace

Bytes read_all_bytes(const std::string& path, std::uint64_t max_bytes) {
  return read_regular_file<Bytes>(path, max_bytes);
}

std::string read_all_text(const std::string& path, std::uint64_t max_bytes) {
  std::string text = read_regular_file<std::string>(path, max_bytes);
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

void write_all_bytes(const std::string& path, const Bytes& bytes) {
  write_all_text(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void write_all_text(const std::string& path, std::string_view text) {
  // Written beside the target, synced, then renamed over it: a crash leaves
  // the old content or the new, never a part.
  if (directory_exists(path)) fail_errno("cannot write", path, EISDIR);
  static std::atomic<unsigned> counter{0};
  const std::string temporary =
      path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (file.get() < 0) fail_errno("cannot open for writing", path, errno);
  try {
    write_fully(file.get(), text.data(), text.size(), path);
    if (::fsync(file.get()) != 0) fail_errno("cannot write", path, errno);
    if (file.close() != 0) fail_errno("cannot write", path, errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail_errno("cannot write", path, errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

bool file_exists(const std::string& path) {
  std::error_code error;
  return stdfs::is_regular_file(path, error);
}

bool directory_exists(const std::string& path) {
  std::error_code error;
  return stdfs::is_directory(path, error);
}

void delete_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail_errno("cannot delete", path, errno);
}

void create_directory(const std::string& path) {
  std::error_code error;
  stdfs::create_directories(path, error);
  if (error) fail("cannot create the folder", path, error.message());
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
