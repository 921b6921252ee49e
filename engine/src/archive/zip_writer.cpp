/*
 * Builds an archive under a temporary name and renames it over the target as the last step. Adding
 * an entry only registers a source with libzip; the data is read, compressed and written inside
 * zip_close, which finish calls. The order is therefore adds, one finish, one commit, with nothing
 * added once finish has given up the handle. The destructor reads the handle and the committed
 * flag to tell what still has to be undone.
 */
#include "zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "engine/archive.h"
#include "engine/errors.h"
#include "engine/fs.h"

namespace engine {

namespace {

// zlib's default level; libzip's own, 9, packs slower for a few per cent.
constexpr int kDeflateLevel = 6;
// The entry count is a 16-bit field in which 0xFFFF points to a zip64 record, so the highest plain
// count is one less.
constexpr std::size_t kMaxEntries = 0xFFFE;
constexpr std::uint64_t kMaxArchiveBytes = 0xFFFFFFFF;
// 1980-01-01 00:00, the earliest time a zip can hold.
constexpr zip_uint16_t kTime = 0;
// A DOS date packs years since 1980 from bit 9, the month from bit 5 and the day below: month 1,
// day 1 gives 33. Zero would name no real day.
constexpr zip_uint16_t kDate = (1 << 5) | 1;
constexpr zip_uint32_t kRegularFileMode = 0100644u << 16;

std::string system_message(int error) { return std::error_code(error, std::system_category()).message(); }

void report_progress(zip_t*, double done, void* progress) { (*static_cast<const ZipWriter::Progress*>(progress))(done); }

}  // namespace

ZipMethod method_for(std::span<const std::uint8_t> bytes) {
  const std::span<const std::uint8_t> leading = bytes.first(std::min(bytes.size(), kMethodProbeBytes));
  if (leading.empty()) return ZipMethod::Store;
  z_stream stream{};
  // Negative window bits give raw deflate without the zlib header, which is the form zip entries
  // hold.
  if (deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  // Output that reaches the input's size has not shrunk: no more is needed.
  std::vector<std::uint8_t> output(leading.size());
  stream.next_in = const_cast<Bytef*>(leading.data());
  stream.avail_in = static_cast<uInt>(leading.size());
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(output.size());
  // One call must finish the stream: if the output fills first, the status is not Z_STREAM_END and
  // the entry is stored. A 1,000-byte probe that packs to 999 is deflated, one that packs to 1,000
  // is stored.
  const int status = deflate(&stream, Z_FINISH);
  deflateEnd(&stream);
  return status == Z_STREAM_END && stream.total_out < leading.size() ? ZipMethod::Deflate : ZipMethod::Store;
}

ZipWriter::ZipWriter(std::string path) : path_(std::move(path)), temporary_(fs::temporary_name(path_)) {
  int error = 0;
  zip_ = zip_open(temporary_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip_) {
    zip_error_t reason;
    zip_error_init_with_code(&reason, error);
    const std::string message = zip_error_strerror(&reason);
    zip_error_fini(&reason);
    throw IoError(path_ + ": cannot be created: " + message);
  }
}

ZipWriter::~ZipWriter() {
  if (zip_) zip_discard(zip_);
  if (!committed_) ::unlink(temporary_.c_str());
}

void ZipWriter::fail(const std::string& what) const { throw IoError(path_ + ": " + what + ": " + zip_strerror(zip_)); }

void ZipWriter::add_file(const std::string& name, const std::string& file, ZipMethod method) {
  zip_source_t* source = zip_source_file(zip_, file.c_str(), 0, -1);
  if (!source) fail(file + " cannot be added");
  add(name, source, method);
}

void ZipWriter::add_bytes(const std::string& name, std::span<const std::uint8_t> bytes, ZipMethod method) {
  // The final 0 leaves the buffer with the caller: libzip neither copies nor frees it.
  zip_source_t* source = zip_source_buffer(zip_, bytes.data(), bytes.size(), 0);
  if (!source) fail("the entry \"" + name + "\" cannot be added");
  add(name, source, method);
}

void ZipWriter::add(const std::string& name, zip_source_t* source, ZipMethod method) {
  if (name.empty() || name.size() > 0xFFFF || entries_ == kMaxEntries) {
    // The source belongs to this method until zip_file_add succeeds, so both early exits free it;
    // afterwards libzip owns it and a later failure must not.
    zip_source_free(source);
    if (entries_ == kMaxEntries) throw FormatError(path_ + ": an archive cannot hold more than 65,534 entries");
    throw FormatError(path_ + ": the entry name \"" + name + "\" cannot be used");
  }
  const zip_int64_t index = zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    fail("the entry \"" + name + "\" cannot be added");
  }
  ++entries_;
  const auto at = static_cast<zip_uint64_t>(index);
  const bool stored = method == ZipMethod::Store;
  if (zip_set_file_compression(zip_, at, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored ? 0 : kDeflateLevel) != 0 ||
      zip_file_set_dostime(zip_, at, kTime, kDate, 0) != 0 ||
      zip_file_set_external_attributes(zip_, at, 0, ZIP_OPSYS_UNIX, kRegularFileMode) != 0) {
    fail("the entry \"" + name + "\" cannot be added");
  }
}

std::uint64_t ZipWriter::finish(const Progress& progress) {
  if (progress) zip_register_progress_callback_with_state(zip_, 0.001, report_progress, nullptr, const_cast<Progress*>(&progress));
  // A failed close leaves the handle open, so fail can still read its message and the destructor
  // discards it.
  if (zip_close(zip_) != 0) fail("cannot be written");
  zip_ = nullptr;
  // libzip does not sync what it wrote; the rename must not come first.
  const int fd = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || ::fsync(fd) != 0 || ::fstat(fd, &info) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    throw IoError(path_ + ": cannot be written: " + system_message(error));
  }
  ::close(fd);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // 4,294,967,295 bytes still pass, one more throws; the temporary file then goes with the
  // destructor.
  if (size > kMaxArchiveBytes) throw FormatError(path_ + ": an archive cannot pass 4 GiB");
  return size;
}

void ZipWriter::commit() {
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    throw IoError(path_ + ": cannot be written: " + system_message(errno));
  }
  // Set only after the rename worked, so a failed one still has its temporary file removed.
  committed_ = true;
}

void write_zip(const std::string& path, const std::vector<ZipFile>& files) {
  ZipWriter writer(path);
  for (const ZipFile& file : files) {
    writer.add_bytes(file.name, file.bytes, method_for(file.bytes));
  }
  writer.finish();
  writer.commit();
}

}  // namespace engine
