#pragma once
// Reads a zip file in place, through libzip. libzip gives no entry's
// offset, so the open also reads the end record and the central directory
// itself, once, and refuses what no sound zip holds: entries that overlap
// each other or the directory, duplicate names, methods other than stored
// and deflated, encryption, zip64 and split archives; and an archive that
// libzip reads otherwise (names, sizes, CRC, method). An entry read checks
// its local header against the directory, takes the raw bytes from libzip,
// inflates them here and checks the sizes, the CRC and the data descriptor
// when there is one. Reads may run on several threads at once: they take
// turns only at libzip, whose archive handle is not to be shared.

#include <zip.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bytes.h"
#include "name_table.h"

namespace engine {

class ZipReader {
 public:
  // Raises IoError when the file cannot be read, FormatError naming what is wrong.
  explicit ZipReader(const std::string& path);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // The entry's position in the directory; nothing when there is no such
  // entry. It is looked for at expected first: an archive whose entries
  // follow its index's order has each where the one before it leads.
  std::optional<std::uint32_t> find(std::string_view name, std::uint32_t expected = 0) const;
  // The size the directory claims for the entry at that position.
  std::uint64_t claimed_size(std::uint32_t position) const { return entries_[position].size; }

  // The entry's bytes, in a buffer of exactly its size. A claim over limit
  // is refused unread; FormatError names the entry and what is wrong.
  engine::Bytes read(std::string_view name, std::uint64_t limit) const;

 private:
  struct Entry {
    std::string_view name;  // into held_
    std::uint32_t index;    // in the directory, as libzip counts
    std::uint16_t flags;
    std::uint16_t method;
    std::uint16_t time;
    std::uint16_t date;
    std::uint32_t crc;
    std::uint64_t compressed;
    std::uint64_t size;
    std::uint64_t local_offset;
    std::uint64_t limit;  // where the next entry or the directory begins
  };

  // Where an entry's data begins, and whether its sizes are zip64 ones.
  struct Location {
    std::uint64_t data;
    bool zip64;
  };

  class Range;

  auto name_at() const {
    return [this](std::uint32_t index) { return entries_[index].name; };
  }

  // From the bytes the open holds where it can, else from the file.
  void read_at(std::uint64_t offset, std::uint8_t* into, std::size_t count) const;
  bool read_held(std::uint64_t offset, std::uint8_t* into, std::size_t count) const;
  void read_file(std::uint64_t offset, std::uint8_t* into, std::size_t count) const;
  void read_directory();
  void check_layout();
  void open_libzip();
  // The source libzip reads the file through.
  static zip_int64_t serve(void* reader, void* data, zip_uint64_t length, zip_source_cmd_t command);
  void check_libzip_agrees() const;
  Location locate(const Entry& entry) const;  // reads and checks the local header
  void read_stored(const Entry& entry, engine::Bytes& bytes) const;
  void inflate_data(const Entry& entry, engine::Bytes& bytes) const;
  void check_descriptor(const Entry& entry, const Location& location) const;

  std::string path_;
  int fd_ = -1;
  std::uint64_t file_size_ = 0;
  // The file from the directory, or from the last bytes that libzip reads
  // at open when they begin earlier, to its end: what the open reads, once.
  std::uint64_t held_offset_ = 0;
  engine::Bytes held_;
  std::uint64_t directory_offset_ = 0;
  std::uint64_t directory_size_ = 0;
  std::vector<Entry> entries_;  // names into held_
  NameTable by_name_;
  // One libzip archive must not be used by two threads at once; the lock
  // also guards where libzip reads next and its last failure.
  mutable std::mutex zip_mutex_;
  zip_t* zip_ = nullptr;
  mutable std::uint64_t libzip_position_ = 0;
  mutable int libzip_error_[2] = {ZIP_ER_OK, 0};
};

}  // namespace engine
