#include "zip_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "crc32.h"
#include "engine/archive.h"
#include "engine/errors.h"
#include "zip_format.h"

namespace engine {

namespace {

using namespace zip;

constexpr std::size_t kChunk = 256 * 1024;
constexpr std::uint64_t kMaxOffset = 0xFFFFFFFE;
constexpr std::size_t kMaxEntries = 0xFFFE;
// 1980-01-01 00:00, the earliest time a zip can hold.
constexpr std::uint16_t kTime = 0;
constexpr std::uint16_t kDate = (1 << 5) | 1;
constexpr std::uint16_t kMadeByUnix = (3 << 8) | 20;
constexpr std::uint32_t kRegularFileMode = 0100644u << 16;

std::string system_message(int error) { return std::error_code(error, std::system_category()).message(); }

std::uint16_t version_needed(std::uint16_t method) { return method == kDeflated ? 20 : 10; }

// A name beside path that no other writer of this process or another picks.
std::string temporary_beside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

class Deflater {
 public:
  Deflater() {
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::bad_alloc();
    }
  }
  ~Deflater() { deflateEnd(&stream); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  z_stream stream{};
};

}  // namespace

std::size_t ZipBytesSource::read(std::uint8_t* into, std::size_t capacity) {
  std::size_t count = std::min(capacity, bytes_.size() - at_);
  if (count > 0) std::memcpy(into, bytes_.data() + at_, count);
  at_ += count;
  return count;
}

ZipFileSource::ZipFileSource(std::string path) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw IoError(path_ + ": cannot be read: " + system_message(errno));
}

ZipFileSource::~ZipFileSource() { ::close(fd_); }

void ZipFileSource::rewind() {
  if (::lseek(fd_, 0, SEEK_SET) != 0) throw IoError(path_ + ": cannot be read: " + system_message(errno));
}

std::size_t ZipFileSource::read(std::uint8_t* into, std::size_t capacity) {
  for (;;) {
    ssize_t got = ::read(fd_, into, capacity);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw IoError(path_ + ": cannot be read: " + system_message(errno));
  }
}

ZipWriter::ZipWriter(std::string path) : path_(std::move(path)), temporary_(temporary_beside(path_)) {
  fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0) throw IoError(path_ + ": cannot be created: " + system_message(errno));
}

ZipWriter::~ZipWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temporary_.c_str());
}

void ZipWriter::write_at(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t done = ::pwrite(fd_, bytes, count, static_cast<off_t>(offset));
    if (done < 0) {
      if (errno == EINTR) continue;
      throw IoError(path_ + ": cannot be written: " + system_message(errno));
    }
    bytes += done;
    count -= static_cast<std::size_t>(done);
    offset += static_cast<std::uint64_t>(done);
  }
}

void ZipWriter::append(const std::uint8_t* bytes, std::size_t count) {
  if (position_ + count > kMaxOffset) throw FormatError(path_ + ": an archive cannot pass 4 GiB");
  write_at(position_, bytes, count);
  position_ += count;
}

ZipWriter::Record ZipWriter::store(Source& source) {
  Record record{{}, kStored, 0, 0, 0, position_};
  engine::Bytes chunk(kChunk);
  while (std::size_t got = source.read(chunk.data(), chunk.size())) {
    record.crc = crc32_update(record.crc, {chunk.data(), got});
    record.size += got;
    append(chunk.data(), got);
  }
  record.compressed = record.size;
  return record;
}

ZipWriter::Record ZipWriter::deflate(Source& source) {
  Record record{{}, kDeflated, 0, 0, 0, position_};
  const std::uint64_t begin = position_;
  engine::Bytes input(kChunk);
  engine::Bytes output(kChunk);
  Deflater deflater;
  z_stream& stream = deflater.stream;
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    std::size_t got = source.read(input.data(), input.size());
    record.crc = crc32_update(record.crc, {input.data(), got});
    record.size += got;
    flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(got);
    do {
      stream.next_out = output.data();
      stream.avail_out = static_cast<uInt>(output.size());
      ::deflate(&stream, flush);
      append(output.data(), output.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  record.compressed = position_ - begin;
  return record;
}

void ZipWriter::add(const std::string& name, Source& source, bool try_deflate) {
  if (name.empty() || name.size() > 0xFFFF) throw FormatError(path_ + ": the entry name \"" + name + "\" cannot be used");
  if (records_.size() == kMaxEntries) throw FormatError(path_ + ": an archive cannot hold more than 65,534 entries");
  const std::uint64_t offset = position_;
  position_ += kLocalSize + name.size();  // the header is written once the entry is known
  source.rewind();
  Record record = try_deflate ? deflate(source) : Record{};
  if (!try_deflate || record.compressed >= record.size) {
    position_ = offset + kLocalSize + name.size();
    source.rewind();
    record = store(source);
  }
  if (record.size > kMaxOffset) throw FormatError(path_ + ": the entry \"" + name + "\" is larger than 4 GiB");
  record.name = name;
  record.offset = offset;

  engine::Bytes header(kLocalSize + name.size());
  std::uint8_t* at = put32(header.data(), kLocalSignature);
  at = put16(at, version_needed(record.method));
  at = put16(at, kFlagUtf8);
  at = put16(at, record.method);
  at = put16(put16(at, kTime), kDate);
  at = put32(at, record.crc);
  at = put32(put32(at, static_cast<std::uint32_t>(record.compressed)), static_cast<std::uint32_t>(record.size));
  at = put16(put16(at, static_cast<std::uint16_t>(name.size())), 0);
  std::memcpy(at, name.data(), name.size());
  write_at(offset, header.data(), header.size());
  records_.push_back(std::move(record));
}

std::uint64_t ZipWriter::finish() {
  const std::uint64_t directory_offset = position_;
  engine::Bytes record_bytes;
  for (const Record& record : records_) {
    record_bytes.resize(kCentralSize + record.name.size());
    std::uint8_t* at = put32(record_bytes.data(), kCentralSignature);
    at = put16(put16(at, kMadeByUnix), version_needed(record.method));
    at = put16(at, kFlagUtf8);
    at = put16(at, record.method);
    at = put16(put16(at, kTime), kDate);
    at = put32(at, record.crc);
    at = put32(put32(at, static_cast<std::uint32_t>(record.compressed)), static_cast<std::uint32_t>(record.size));
    at = put16(at, static_cast<std::uint16_t>(record.name.size()));
    at = put16(put16(put16(put16(at, 0), 0), 0), 0);  // extra, comment, disk, internal attributes
    at = put32(put32(at, kRegularFileMode), static_cast<std::uint32_t>(record.offset));
    std::memcpy(at, record.name.data(), record.name.size());
    append(record_bytes.data(), record_bytes.size());
  }
  std::uint8_t end[kEndSize];
  const auto count = static_cast<std::uint16_t>(records_.size());
  std::uint8_t* at = put32(end, kEndSignature);
  at = put16(put16(at, 0), 0);
  at = put16(put16(at, count), count);
  at = put32(at, static_cast<std::uint32_t>(position_ - directory_offset));
  at = put16(put32(at, static_cast<std::uint32_t>(directory_offset)), 0);
  append(end, sizeof end);
  // A stored retry can be shorter than the deflated try it replaced.
  if (::ftruncate(fd_, static_cast<off_t>(position_)) != 0 || ::fsync(fd_) != 0) {
    throw IoError(path_ + ": cannot be written: " + system_message(errno));
  }
  return position_;
}

void ZipWriter::commit() {
  if (::close(fd_) != 0) {
    fd_ = -1;
    throw IoError(path_ + ": cannot be written: " + system_message(errno));
  }
  fd_ = -1;
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    throw IoError(path_ + ": cannot be written: " + system_message(errno));
  }
  committed_ = true;
}

void write_zip(const std::string& path, const std::vector<ZipFile>& files) {
  ZipWriter writer(path);
  for (const ZipFile& file : files) {
    ZipBytesSource source(file.bytes);
    writer.add(file.name, source, true);
  }
  writer.finish();
  writer.commit();
}

}  // namespace engine
