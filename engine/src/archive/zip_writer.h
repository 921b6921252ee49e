#pragma once
// Writes a zip file one entry at a time, streaming each entry through fixed
// buffers, so memory stays the same whatever the sizes. Entries are written
// without data descriptors or zip64 records, with a fixed time (the same
// files give the same bytes). The file is written beside its path and only
// put in place by commit.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace engine {

class ZipWriter {
 public:
  // The bytes of one entry, readable from the start as often as asked.
  class Source {
   public:
    virtual ~Source() = default;
    virtual void rewind() = 0;
    // Up to capacity bytes; 0 at the end.
    virtual std::size_t read(std::uint8_t* into, std::size_t capacity) = 0;
  };

  // Raises IoError when the file cannot be created.
  explicit ZipWriter(std::string path);
  // Without commit, nothing is left behind.
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Deflated when that makes the entry smaller, else stored; stored outright
  // without try_deflate. Raises IoError, or FormatError past the limits of
  // a zip without zip64 (4 GiB, 65,534 entries).
  void add(const std::string& name, Source& source, bool try_deflate);
  // Writes the directory and syncs the file, still beside its path; gives its size.
  std::uint64_t finish();
  // Where the finished file lies until commit.
  const std::string& temporary_path() const { return temporary_; }
  // Puts the finished file in place, replacing what was at the path.
  void commit();

 private:
  struct Record {
    std::string name;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint64_t compressed;
    std::uint64_t size;
    std::uint64_t offset;
  };

  void write_at(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count);
  void append(const std::uint8_t* bytes, std::size_t count);
  Record store(Source& source);
  Record deflate(Source& source);

  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  std::uint64_t position_ = 0;
  std::vector<Record> records_;
  bool committed_ = false;
};

class ZipBytesSource final : public ZipWriter::Source {
 public:
  explicit ZipBytesSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  void rewind() override { at_ = 0; }
  std::size_t read(std::uint8_t* into, std::size_t capacity) override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

class ZipFileSource final : public ZipWriter::Source {
 public:
  // Raises IoError when the file cannot be opened.
  explicit ZipFileSource(std::string path);
  ~ZipFileSource() override;
  ZipFileSource(const ZipFileSource&) = delete;
  ZipFileSource& operator=(const ZipFileSource&) = delete;
  void rewind() override;
  std::size_t read(std::uint8_t* into, std::size_t capacity) override;

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace engine
