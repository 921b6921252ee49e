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

}  // namespace

Bytes read_all_bytes(const std::string& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) fail_errno("cannot open", path, errno);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) fail_errno("cannot read", path, errno);
  if (S_ISDIR(status.st_mode)) fail_errno("cannot read", path, EISDIR);
  // The size is only a hint: the bytes are taken as they arrive.
  Bytes bytes;
  bytes.reserve(S_ISREG(status.st_mode) ? static_cast<std::size_t>(status.st_size) : 0);
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      fail_errno("cannot read", path, errno);
    }
    if (count == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
  return bytes;
}

std::string read_all_text(const std::string& path) {
  Bytes bytes = read_all_bytes(path);
  std::size_t start = 0;
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) start = 3;
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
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
