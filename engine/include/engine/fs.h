#pragma once
// The local file system, synchronous. Failures raise IoError whose message
// names the path as given and the system's reason. Every operation takes a
// plain path or one confined to a folder (engine/path_guard.h).

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bytes.h"
#include "engine/path_guard.h"

namespace engine::fs {

using Bytes = engine::Bytes;

inline constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// Only a regular file is read: a folder, FIFO, device or socket raises
// IoError at once, without waiting for a writer. A file of more than
// max_bytes raises FormatError naming the file and the limit, before its
// memory is taken.
Bytes read_all_bytes(const FilePath& path, std::uint64_t max_bytes = kNoLimit);
// UTF-8; a leading UTF-8 byte-order mark is dropped.
std::string read_all_text(const FilePath& path, std::uint64_t max_bytes = kNoLimit);

class Descriptor;

// A regular file read in pieces, for a reader that never holds it whole. It
// opens with the checks of read_all_bytes, and the limit is checked against
// the size the file claims at the opening and against the bytes as they
// arrive.
class FileReader {
 public:
  explicit FileReader(const FilePath& path, std::uint64_t max_bytes = kNoLimit);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Up to size bytes; fewer only at the end of the file, 0 there.
  std::size_t read(std::uint8_t* into, std::size_t size);
  // What the file claimed at the opening: a hint, not a promise.
  std::uint64_t claimed_size() const { return claimed_; }

 private:
  FilePath path_;
  std::unique_ptr<Descriptor> file_;
  std::uint64_t max_bytes_;
  std::uint64_t claimed_ = 0;
  std::uint64_t arrived_ = 0;
};

// The name a file is written under before it is renamed over path:
// "<path>.tmp-<pid>-<n>", which no other write of this process or another
// picks, and whose writer a later sweep can tell.
std::string temporary_name(const std::string& path);

// Replaces the whole file atomically: the bytes go to its temporary_name
// beside it, which is renamed over it, so that a crash or kill leaves either
// content, never a part. Not synced: after a power cut the newest writes may
// be missing (docs/platform.md). The first write of a process into a folder
// removes the temporary files of that form left there by processes that no
// longer run. The folder must exist.
void write_all_bytes(const FilePath& path, const Bytes& bytes);
void write_all_text(const FilePath& path, std::string_view text);

bool file_exists(const FilePath& path);       // a regular file, not a folder or a FIFO
bool directory_exists(const FilePath& path);  // a folder, not a file
// Nothing when there is no such file; a folder raises IoError.
void delete_file(const FilePath& path);
// Creates the folder and any missing parents; nothing when it exists.
void create_directory(const FilePath& path);
// Every file under the folder, sub-folders included, sorted by path.
std::vector<std::string> list_files_recursive(const std::string& directory);
// The folder part of a path ("" for a bare name).
std::string parent_directory(const std::string& path);

}  // namespace engine::fs
