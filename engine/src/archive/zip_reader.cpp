#include "zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <system_error>

#include "crc32.h"
#include "engine/errors.h"
#include "zip_format.h"

#if defined(__SANITIZE_THREAD__)
#define HALVO_THREAD_SANITIZER
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HALVO_THREAD_SANITIZER
#endif
#endif
#ifdef HALVO_THREAD_SANITIZER
// libzip converts every entry's time with mktime at open, and glibc's mktime
// frees and copies its time-zone name at each call, under a lock of its own
// that ThreadSanitizer does not see: two archives opened on two workers at
// once read as a race that the lock rules out.
extern "C" const char* __tsan_default_suppressions() { return "race:tzset_internal\n"; }
#endif

namespace engine {

namespace {

using namespace zip;

// libzip reads this much of the file's end at open, to find the end record
// (after a comment of at most 64 KiB) and a zip64 locator before it; the
// open reads it once for both.
constexpr std::uint64_t kTail = 65578;
constexpr std::size_t kInflateChunk = 256 * 1024;
// A data descriptor holds at least the CRC and two 32-bit sizes.
constexpr std::uint64_t kLeastDescriptor = 12;

std::string system_message(int error) { return std::error_code(error, std::system_category()).message(); }

// Up to count bytes at offset, fewer only at the end of the file; -1, with
// errno set, when the file cannot be read.
ssize_t pread_fully(int fd, std::uint8_t* into, std::size_t count, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, into + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

std::string method_name(std::uint16_t method) {
  switch (method) {
    case 9: return "deflate64";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 93: return "Zstandard";
    case 95: return "xz";
    default: return "method " + std::to_string(method);
  }
}

// The end record's position in tail: the last signature whose comment
// reaches exactly the end of the file.
std::optional<std::size_t> find_end_record(const engine::Bytes& tail) {
  if (tail.size() < kEndSize) return std::nullopt;
  for (std::size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    if (u32(&tail[at]) == kEndSignature && at + kEndSize + u16(&tail[at + 20]) == tail.size()) return at;
  }
  return std::nullopt;
}

// The zip64 sizes of a local header's extra field, when it has them.
std::optional<std::pair<std::uint64_t, std::uint64_t>> zip64_sizes(const std::uint8_t* extra, std::size_t size) {
  for (std::size_t at = 0; at + 4 <= size;) {
    std::uint16_t id = u16(extra + at);
    std::size_t length = u16(extra + at + 2);
    if (at + 4 + length > size) break;
    if (id == kZip64ExtraId && length >= 16) return std::pair{u64(extra + at + 4), u64(extra + at + 12)};
    at += 4 + length;
  }
  return std::nullopt;
}

class Inflater {
 public:
  Inflater() {
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() { inflateEnd(&stream); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream stream{};
};

// One raw inflater per thread, reset for each entry: a new one allocates its
// state and a 32 KiB window, a good part of a small entry's read. A read
// never starts another on its thread before it ends.
z_stream& fresh_inflater() {
  thread_local Inflater inflater;
  if (inflateReset(&inflater.stream) != Z_OK) throw std::bad_alloc();
  // The reset leaves the caller's fields as a read that failed left them.
  inflater.stream.next_in = nullptr;
  inflater.stream.avail_in = 0;
  return inflater.stream;
}

}  // namespace

// Bytes of one entry as libzip reads them, raw: the reader inflates and
// checks them itself. Every call into libzip holds the reader's lock.
class ZipReader::Range {
 public:
  // From start on, length bytes of a stored entry's data; with no length,
  // the whole entry as it lies in the file.
  Range(const ZipReader& reader, const Entry& entry, std::uint64_t start, std::optional<std::uint64_t> length)
      : reader_(reader), entry_(entry) {
    std::lock_guard lock(reader_.zip_mutex_);
    source_ = zip_source_zip(reader_.zip_, reader_.zip_, entry.index, 0, start,
                             length ? static_cast<zip_int64_t>(*length) : -1);
    if (!source_) fail(zip_get_error(reader_.zip_));
    if (zip_source_open(source_) != 0) {
      const int code = zip_error_code_zip(zip_source_error(source_));
      const std::string message = zip_error_strerror(zip_source_error(source_));
      zip_source_free(source_);
      fail(code, message);
    }
  }
  ~Range() {
    std::lock_guard lock(reader_.zip_mutex_);
    zip_source_close(source_);
    zip_source_free(source_);
  }
  Range(const Range&) = delete;
  Range& operator=(const Range&) = delete;

  void read_exactly(std::uint8_t* into, std::uint64_t count) {
    while (count > 0) {
      zip_int64_t got;
      {
        std::lock_guard lock(reader_.zip_mutex_);
        got = zip_source_read(source_, into, count);
        if (got < 0) fail(zip_source_error(source_));
      }
      if (got == 0) throw FormatError(reader_.path_ + ": ends early: the file was cut while it was open");
      into += got;
      count -= static_cast<std::uint64_t>(got);
    }
  }

 private:
  [[noreturn]] void fail(zip_error_t* error) const { fail(zip_error_code_zip(error), zip_error_strerror(error)); }
  [[noreturn]] void fail(int code, const std::string& message) const {
    if (code == ZIP_ER_READ) throw IoError(reader_.path_ + ": cannot be read: " + message);
    throw FormatError(reader_.path_ + ": entry \"" + std::string(entry_.name) + "\" cannot be read: " + message);
  }

  const ZipReader& reader_;
  const Entry& entry_;
  zip_source_t* source_ = nullptr;
};

ZipReader::ZipReader(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw IoError(path + ": " + system_message(errno));
  try {
    struct stat info;
    if (::fstat(fd_, &info) != 0) throw IoError(path + ": " + system_message(errno));
    if (!S_ISREG(info.st_mode)) throw IoError(path + ": not a file");
    file_size_ = static_cast<std::uint64_t>(info.st_size);
    read_directory();
    check_layout();
    open_libzip();
    check_libzip_agrees();
  } catch (...) {
    if (zip_) zip_discard(zip_);
    ::close(fd_);
    throw;
  }
}

ZipReader::~ZipReader() {
  zip_discard(zip_);
  ::close(fd_);
}

bool ZipReader::read_held(std::uint64_t offset, std::uint8_t* into, std::size_t count) const {
  if (offset < held_offset_ || offset - held_offset_ > held_.size() || count > held_.size() - (offset - held_offset_)) {
    return false;
  }
  if (count > 0) std::memcpy(into, held_.data() + (offset - held_offset_), count);
  return true;
}

void ZipReader::read_at(std::uint64_t offset, std::uint8_t* into, std::size_t count) const {
  if (!read_held(offset, into, count)) read_file(offset, into, count);
}

void ZipReader::read_file(std::uint64_t offset, std::uint8_t* into, std::size_t count) const {
  const ssize_t got = pread_fully(fd_, into, count, offset);
  if (got < 0) throw IoError(path_ + ": cannot be read: " + system_message(errno));
  if (static_cast<std::size_t>(got) < count) {
    throw FormatError(path_ + ": ends early: the file was cut while it was open");
  }
}

void ZipReader::read_directory() {
  auto invalid = [&](const std::string& what) { return FormatError(path_ + ": no valid zip file: " + what); };
  held_offset_ = file_size_ - std::min(file_size_, kTail);
  held_.resize(file_size_ - held_offset_);
  read_file(held_offset_, held_.data(), held_.size());
  const std::optional<std::size_t> end = find_end_record(held_);
  if (!end) throw invalid("no end of central directory record");
  const std::uint8_t* record = &held_[*end];
  const std::uint32_t count = u16(record + 10);
  directory_size_ = u32(record + 12);
  directory_offset_ = u32(record + 16);
  if (count == kZip64Marker16 || directory_size_ == kZip64Marker32 || directory_offset_ == kZip64Marker32) {
    throw FormatError(path_ + ": zip64 archives are not supported");
  }
  if (u16(record + 4) != 0 || u16(record + 6) != 0 || u16(record + 8) != count) {
    throw FormatError(path_ + ": archives split over several files are not supported");
  }
  if (directory_offset_ + directory_size_ != held_offset_ + *end) {
    throw invalid("the central directory does not end where its end record begins");
  }
  if (directory_offset_ < held_offset_) {
    // A large directory: the part before the tail is read in front of it.
    engine::Bytes whole(file_size_ - directory_offset_);
    std::memcpy(whole.data() + (held_offset_ - directory_offset_), held_.data(), held_.size());
    held_.swap(whole);
    const std::uint64_t tail_offset = held_offset_;
    held_offset_ = directory_offset_;
    read_file(directory_offset_, held_.data(), tail_offset - directory_offset_);
  }
  const std::uint8_t* const directory = held_.data() + (directory_offset_ - held_offset_);

  entries_.reserve(count);
  by_name_ = NameTable(count);
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (directory_size_ - at < kCentralSize || u32(directory + at) != kCentralSignature) {
      throw invalid("the central directory is damaged");
    }
    const std::uint8_t* header = directory + at;
    const std::size_t name_size = u16(header + 28);
    const std::size_t record_size = kCentralSize + name_size + u16(header + 30) + u16(header + 32);
    if (directory_size_ - at < record_size) throw invalid("the central directory is damaged");
    Entry entry{std::string_view(reinterpret_cast<const char*>(header + kCentralSize), name_size), i,
                u16(header + 8), u16(header + 10), u16(header + 12), u16(header + 14), u32(header + 16),
                u32(header + 20), u32(header + 24), u32(header + 42), 0};
    auto quoted = [&] { return "the entry \"" + std::string(entry.name) + "\" "; };
    if (entry.compressed == kZip64Marker32 || entry.size == kZip64Marker32 || entry.local_offset == kZip64Marker32 ||
        u16(header + 34) == kZip64Marker16) {
      throw FormatError(path_ + ": zip64 archives are not supported");
    }
    if (u16(header + 34) != 0) throw FormatError(path_ + ": archives split over several files are not supported");
    if (entry.flags & (kFlagEncrypted | kFlagStrongEncryption)) throw FormatError(path_ + ": " + quoted() + "is encrypted");
    if (entry.method != kStored && entry.method != kDeflated) {
      throw FormatError(path_ + ": " + quoted() + "is compressed with " + method_name(entry.method) +
                        "; only stored and deflated entries are supported");
    }
    if (entry.method == kStored && entry.compressed != entry.size) {
      throw invalid(quoted() + "is stored but claims " + std::to_string(entry.size) + " bytes in " +
                    std::to_string(entry.compressed));
    }
    if (!by_name_.insert(entry.name, i, name_at())) throw invalid(quoted() + "is listed twice");
    entries_.push_back(entry);
    at += record_size;
  }
  if (at != directory_size_) throw invalid("the central directory is damaged");
}

// Every entry's local header, data and data descriptor must lie between its
// own offset and the next entry's (or the directory): no entry may reach
// into another's bytes. The local header's extra field is only known when
// the entry is read, so the open checks the least extent and the read the
// whole one, against the limit kept here.
void ZipReader::check_layout() {
  std::vector<std::uint32_t> order(entries_.size());
  std::iota(order.begin(), order.end(), 0u);
  auto by_offset = [&](std::uint32_t a, std::uint32_t b) {
    return entries_[a].local_offset < entries_[b].local_offset;
  };
  if (!std::is_sorted(order.begin(), order.end(), by_offset)) std::sort(order.begin(), order.end(), by_offset);
  for (std::size_t k = 0; k < order.size(); ++k) {
    Entry& entry = entries_[order[k]];
    entry.limit = k + 1 < order.size() ? entries_[order[k + 1]].local_offset : directory_offset_;
    const std::uint64_t least_end = entry.local_offset + kLocalSize + entry.name.size() + entry.compressed +
                                    (entry.flags & kFlagDescriptor ? kLeastDescriptor : 0);
    if (least_end > entry.limit) {
      throw FormatError(path_ + ": no valid zip file: entries overlap each other or the central directory");
    }
  }
}

// libzip reads through the reader's own descriptor, with pread straight
// into the buffer it is given, and what the open holds from that copy: the
// same file, and each byte read once.
// Without ZIP_CHECKCONS: that check reads every local header at open, which
// doubles the open, and refuses what zip writes to a pipe; the reads check
// more.
void ZipReader::open_libzip() {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(serve, this, &error);
  if (source) zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!zip_) {
    const std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    if (source) zip_source_free(source);
    throw FormatError(path_ + ": no valid zip file: " + message);
  }
}

zip_int64_t ZipReader::serve(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  const ZipReader& reader = *static_cast<const ZipReader*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      reader.libzip_position_ = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const std::uint64_t at = reader.libzip_position_;
      const std::uint64_t count = std::min(length, reader.file_size_ - std::min(reader.file_size_, at));
      auto* into = static_cast<std::uint8_t*>(data);
      std::uint64_t done = count;
      if (!reader.read_held(at, into, count)) {
        const ssize_t got = pread_fully(reader.fd_, into, count, at);
        if (got < 0) {
          reader.libzip_error_[0] = ZIP_ER_READ;
          reader.libzip_error_[1] = errno;
          return -1;
        }
        done = static_cast<std::uint64_t>(got);
      }
      reader.libzip_position_ += done;
      return static_cast<zip_int64_t>(done);
    }
    case ZIP_SOURCE_SEEK: {
      zip_error_t error;
      zip_error_init(&error);
      const zip_int64_t position = zip_source_seek_compute_offset(reader.libzip_position_, reader.file_size_, data, length, &error);
      reader.libzip_error_[0] = zip_error_code_zip(&error);
      reader.libzip_error_[1] = zip_error_code_system(&error);
      zip_error_fini(&error);
      if (position < 0) return -1;
      reader.libzip_position_ = static_cast<std::uint64_t>(position);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(reader.libzip_position_);
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->size = reader.file_size_;
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      std::memcpy(data, reader.libzip_error_, sizeof reader.libzip_error_);
      return sizeof reader.libzip_error_;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default:  // close and free: the reader owns the descriptor
      return 0;
  }
}

// Two readings of one directory that differ mean a crafted file: one of
// them would load other bytes than the other checked.
void ZipReader::check_libzip_agrees() const {
  auto differs = [&](const std::string& what) {
    return FormatError(path_ + ": no valid zip file: libzip reads " + what + " otherwise");
  };
  if (zip_get_num_entries(zip_, 0) != static_cast<zip_int64_t>(entries_.size())) throw differs("the number of entries");
  for (const Entry& entry : entries_) {
    zip_stat_t stat;
    const bool agrees = zip_stat_index(zip_, entry.index, ZIP_FL_ENC_RAW, &stat) == 0 &&
                        (stat.valid & ZIP_STAT_NAME) && std::string_view(stat.name) == entry.name &&
                        (stat.valid & ZIP_STAT_SIZE) && stat.size == entry.size &&
                        (stat.valid & ZIP_STAT_COMP_SIZE) && stat.comp_size == entry.compressed &&
                        (stat.valid & ZIP_STAT_CRC) && stat.crc == entry.crc &&
                        (stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method == entry.method;
    if (!agrees) throw differs("the entry \"" + std::string(entry.name) + "\"");
  }
}

std::optional<std::uint32_t> ZipReader::find(std::string_view name, std::uint32_t expected) const {
  if (expected < entries_.size() && entries_[expected].name == name) return expected;
  return by_name_.find(name, name_at());
}

engine::Bytes ZipReader::read(std::string_view name, std::uint64_t limit) const {
  const std::optional<std::uint32_t> found = find(name);
  if (!found) throw FormatError(path_ + ": entry \"" + std::string(name) + "\" is missing");
  const Entry& entry = entries_[*found];
  if (entry.size > limit) {
    throw FormatError(path_ + ": entry \"" + std::string(name) + "\" claims " + std::to_string(entry.size) +
                      " bytes, more than allowed");
  }
  const Location location = locate(entry);
  engine::Bytes bytes(entry.size);
  if (entry.method == kStored) {
    read_stored(entry, bytes);
  } else {
    inflate_data(entry, bytes);
  }
  if (entry.flags & kFlagDescriptor) check_descriptor(entry, location);
  if (crc32_update(0, bytes) != entry.crc) {
    throw FormatError(path_ + ": entry \"" + std::string(name) + "\" fails its CRC check");
  }
  return bytes;
}

ZipReader::Location ZipReader::locate(const Entry& entry) const {
  auto mismatch = [&](const char* what) {
    return FormatError(path_ + ": entry \"" + std::string(entry.name) +
                       "\" has a local header that disagrees with the central directory on its " + what);
  };
  // The layout check keeps the header and the name inside the entry's room.
  engine::Bytes header(kLocalSize + entry.name.size());
  read_at(entry.local_offset, header.data(), header.size());
  if (u32(header.data()) != kLocalSignature) {
    throw FormatError(path_ + ": entry \"" + std::string(entry.name) + "\" has no local header");
  }
  const std::size_t name_size = u16(&header[26]);
  const std::size_t extra_size = u16(&header[28]);
  Location location{entry.local_offset + kLocalSize + name_size + extra_size, false};
  if (location.data + entry.compressed > entry.limit) {
    throw FormatError(path_ + ": no valid zip file: entries overlap each other or the central directory");
  }
  if (std::string_view(reinterpret_cast<const char*>(&header[kLocalSize]), entry.name.size()) != entry.name ||
      name_size != entry.name.size()) {
    throw mismatch("name");
  }
  if (u16(&header[8]) != entry.method) throw mismatch("compression method");
  if ((u16(&header[6]) ^ entry.flags) & (kFlagDescriptor | kFlagEncrypted | kFlagStrongEncryption)) {
    throw mismatch("flags");
  }
  if (u16(&header[10]) != entry.time || u16(&header[12]) != entry.date) throw mismatch("modification time");

  std::uint64_t compressed = u32(&header[18]);
  std::uint64_t size = u32(&header[22]);
  if (compressed == kZip64Marker32 || size == kZip64Marker32) {
    engine::Bytes extra(extra_size);
    read_at(entry.local_offset + kLocalSize + name_size, extra.data(), extra.size());
    auto sizes = zip64_sizes(extra.data(), extra.size());
    if (!sizes) throw mismatch("sizes");
    std::tie(size, compressed) = *sizes;
    location.zip64 = true;
  }
  // With a data descriptor, a writer that streams leaves what it did not
  // know yet as zero; what it wrote must still agree.
  const bool deferred = entry.flags & kFlagDescriptor;
  auto agrees = [&](std::uint64_t local, std::uint64_t central) { return local == central || (deferred && local == 0); };
  if (!agrees(u32(&header[14]), entry.crc)) throw mismatch("CRC");
  if (!agrees(compressed, entry.compressed) || !agrees(size, entry.size)) throw mismatch("sizes");
  return location;
}

// libzip sums the CRC of a stored entry read whole, even raw, with zlib's
// CRC, several times slower than the read. A part of an entry has no CRC to
// check, so the entry is read as all but its last byte, then that byte, and
// its CRC is checked here by the fast one.
void ZipReader::read_stored(const Entry& entry, engine::Bytes& bytes) const {
  if (bytes.empty()) return;
  const std::uint64_t head = bytes.size() - 1;
  if (head > 0) Range(*this, entry, 0, head).read_exactly(bytes.data(), head);
  Range(*this, entry, head, 1).read_exactly(bytes.data() + head, 1);
}

void ZipReader::inflate_data(const Entry& entry, engine::Bytes& bytes) const {
  auto fail = [&](const std::string& what) {
    return FormatError(path_ + ": entry \"" + std::string(entry.name) + "\" " + what);
  };
  Range raw(*this, entry, 0, std::nullopt);
  z_stream& stream = fresh_inflater();
  engine::Bytes input(std::min<std::uint64_t>(entry.compressed, kInflateChunk));
  std::uint64_t unread = entry.compressed;
  std::uint8_t spare = 0;
  stream.next_out = bytes.empty() ? &spare : bytes.data();
  stream.avail_out = static_cast<uInt>(bytes.size());
  for (;;) {
    if (stream.avail_in == 0) {
      if (unread == 0) throw fail("is damaged: its deflated data ends early");
      const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(unread, input.size()));
      raw.read_exactly(input.data(), chunk);
      unread -= chunk;
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(chunk);
    }
    // Once the buffer is full only the end of the stream may follow: one
    // spare byte tells data longer than claimed.
    if (stream.avail_out == 0) {
      stream.next_out = &spare;
      stream.avail_out = 1;
    }
    const int status = inflate(&stream, Z_NO_FLUSH);
    if (stream.total_out > bytes.size()) throw fail("holds more bytes than its directory claims");
    if (status == Z_STREAM_END) break;
    if (status != Z_OK && !(status == Z_BUF_ERROR && stream.avail_in == 0)) {
      throw fail(std::string("is damaged: ") + (stream.msg ? stream.msg : "its deflated data is invalid"));
    }
  }
  if (stream.total_out != bytes.size()) throw fail("does not hold the size its directory claims");
  if (stream.avail_in != 0 || unread != 0) throw fail("has bytes after the end of its deflated data");
}

void ZipReader::check_descriptor(const Entry& entry, const Location& location) const {
  const std::uint64_t begin = location.data + entry.compressed;
  const std::size_t size_bytes = location.zip64 ? 8 : 4;
  const std::size_t body_size = 4 + 2 * size_bytes;
  std::uint8_t descriptor[4 + 4 + 2 * 8];
  const std::size_t available = static_cast<std::size_t>(std::min<std::uint64_t>(entry.limit - begin, 4 + body_size));
  auto matches = [&](const std::uint8_t* body) {
    auto size_at = [&](const std::uint8_t* at) { return size_bytes == 8 ? u64(at) : u32(at); };
    return u32(body) == entry.crc && size_at(body + 4) == entry.compressed &&
           size_at(body + 4 + size_bytes) == entry.size;
  };
  if (available >= body_size) {
    read_at(begin, descriptor, available);
    // The signature is optional, and a CRC may look like one.
    bool signed_form = available >= 4 + body_size && u32(descriptor) == kDescriptorSignature && matches(descriptor + 4);
    if (signed_form || matches(descriptor)) return;
  }
  throw FormatError(path_ + ": entry \"" + std::string(entry.name) +
                    "\" has a data descriptor that differs from the central directory or is missing");
}

}  // namespace engine
