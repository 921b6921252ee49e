#pragma once
// Writes a zip file with libzip. Entries come from files, which libzip reads
// one at a time when the archive is finished, or from bytes that the caller
// keeps until then; so memory does not grow with the entries. Every entry
// gets a fixed time and mode, so the same entries give the same bytes. The
// file is written beside its path and only put in place by commit.

#include <zip.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace engine {

enum class ZipMethod { Store, Deflate };

// Deflated when deflate shrinks the entry's leading bytes, else stored:
// what is already compressed would only cost an inflate at every read.
// Only the first kMethodProbeBytes are looked at, so the choice stays cheap.
inline constexpr std::size_t kMethodProbeBytes = 64 * 1024;
ZipMethod method_for(std::span<const std::uint8_t> bytes);

class ZipWriter {
 public:
  // Raises IoError when the file cannot be created.
  explicit ZipWriter(std::string path);
  // Without commit, nothing is left behind.
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Raise FormatError past the limits of a zip without zip64 (65,534
  // entries), IoError when libzip refuses.
  void add_file(const std::string& name, const std::string& file, ZipMethod method);
  void add_bytes(const std::string& name, std::span<const std::uint8_t> bytes, ZipMethod method);

  // Writes the archive, still beside its path, and gives its size; progress
  // gets the part written, from 0 to 1. Raises IoError, or FormatError
  // past 4 GiB.
  using Progress = std::function<void(double done)>;
  std::uint64_t finish(const Progress& progress = {});
  // Where the finished file lies until commit.
  const std::string& temporary_path() const { return temporary_; }
  // Puts the finished file in place, replacing what was at the path.
  void commit();

 private:
  void add(const std::string& name, zip_source_t* source, ZipMethod method);
  [[noreturn]] void fail(const std::string& what) const;

  std::string path_;
  std::string temporary_;
  zip_t* zip_ = nullptr;
  std::size_t entries_ = 0;
  bool committed_ = false;
};

}  // namespace engine
