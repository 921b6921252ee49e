/*
 * Wraps file and folder access in functions that report failures as an IoError naming the action,
 * the path and the reason. The text and byte functions build on each other, so both kinds share
 * one way of reading and one of writing. The existence checks differ: they answer false instead of
 * throwing.
 */
#include "engine/fs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "engine/errors.h"

namespace engine::fs {

namespace stdfs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, const std::string& reason) {
  throw IoError(what + " '" + path + "': " + reason);
}

}  // namespace

Bytes read_all_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open", path, std::strerror(errno));
  Bytes bytes;
  // Grow as the bytes arrive rather than trusting a size read beforehand.
  char buffer[1 << 16];
  // The last block is usually short, which makes read fail although gcount is positive. A file of
  // 70000 bytes arrives as 65536, then 4464, then nothing.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
  }
  // Reaching the end sets the fail and end bits but not the bad bit, so this catches real read
  // errors only.
  if (in.bad()) fail("cannot read", path, std::strerror(errno));
  return bytes;
}

std::string read_all_text(const std::string& path) {
  Bytes bytes = read_all_bytes(path);
  std::size_t start = 0;
  // Drops a leading UTF-8 byte order mark.
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) start = 3;
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
}

void write_all_bytes(const std::string& path, const Bytes& bytes) {
  write_all_text(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void write_all_text(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) fail("cannot open for writing", path, std::strerror(errno));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Flushed before the check, because an error met while the destructor closes the file would go
  // unnoticed.
  out.flush();
  if (!out) fail("cannot write", path, std::strerror(errno));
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
  std::error_code error;
  // For a missing file remove returns false without an error, so deleting it counts as success.
  if (!stdfs::remove(path, error) && error) fail("cannot delete", path, error.message());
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
  // Directory iteration has no specified order; sorting makes the result repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

// "a/b.txt" gives "a", and a bare "b.txt" gives an empty string.
std::string parent_directory(const std::string& path) { return stdfs::path(path).parent_path().string(); }

}  // namespace engine::fs
