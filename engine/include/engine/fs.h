#pragma once
// The local file system, synchronous. Failures raise IoError whose message
// names the path and the system's reason.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bytes.h"

namespace engine::fs {

using Bytes = engine::Bytes;

inline constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// Only a regular file is read: a folder, FIFO, device or socket raises
// IoError at once, without waiting for a writer. A file of more than
// max_bytes raises FormatError naming the file and the limit, before its
// memory is taken.
Bytes read_all_bytes(const std::string& path, std::uint64_t max_bytes = kNoLimit);
// UTF-8; a leading UTF-8 byte-order mark is dropped.
std::string read_all_text(const std::string& path, std::uint64_t max_bytes = kNoLimit);
// Replaces the whole file atomically (a new file renamed over the old one), so
// that a crash leaves either content, never a part. The folder must exist.
void write_all_bytes(const std::string& path, const Bytes& bytes);
void write_all_text(const std::string& path, std::string_view text);

bool file_exists(const std::string& path);       // a file, not a folder
bool directory_exists(const std::string& path);  // a folder, not a file
// Nothing when there is no such file; a folder raises IoError.
void delete_file(const std::string& path);
// Creates the folder and any missing parents; nothing when it exists.
void create_directory(const std::string& path);
// Every file under the folder, sub-folders included, sorted by path.
std::vector<std::string> list_files_recursive(const std::string& directory);
// The folder part of a path ("" for a bare name).
std::string parent_directory(const std::string& path);

}  // namespace engine::fs
