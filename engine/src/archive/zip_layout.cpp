/*
 * Checks that the entries of a zip file lie apart from each other and end before the central
 * directory. The end record is searched from the back of the file and leads to the directory,
 * whose records lead to the local headers. Each entry becomes a span of file offsets, and the
 * sorted spans are compared with their neighbours. Success returns nothing; a bad layout throws
 * FormatError and a failed read IoError.
 */
#include "zip_layout.h"
#include "engine/bytes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "engine/errors.h"

namespace engine {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxComment = 0xFFFF;

std::uint32_t u16(const std::uint8_t* at) { return at[0] | (at[1] << 8); }
std::uint32_t u32(const std::uint8_t* at) {
  // The top byte is widened to unsigned first, since 0x80 or more shifted by 24 would not fit a
  // signed int.
  return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw FormatError(path + ": " + what);
}

class File {
 public:
  explicit File(const std::string& path) : path_(path), in_(path, std::ios::binary) {
    if (!in_) throw IoError(path + ": cannot be read");
    in_.seekg(0, std::ios::end);
    size_ = static_cast<std::uint64_t>(in_.tellg());
  }
  std::uint64_t size() const { return size_; }
  engine::Bytes read(std::uint64_t offset, std::uint64_t count) {
    // Written as a subtraction, after offset is known to be within the file, so that a huge count
    // cannot wrap around. It also runs before the buffer is allocated, which bounds the allocation
    // by the file's size.
    if (offset > size_ || count > size_ - offset) fail(path_, "an entry or directory lies past the end of the file");
    engine::Bytes bytes(count);
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    if (!in_) throw IoError(path_ + ": read failed");
    return bytes;
  }

 private:
  // A reference, not a copy: the string given to the constructor must outlive the File.
  const std::string& path_;
  std::ifstream in_;
  std::uint64_t size_ = 0;
};

struct Span {
  std::uint64_t begin;
  std::uint64_t end;
};

}  // namespace

void check_zip_layout(const std::string& path) {
  File file(path);
  if (file.size() < kEndSize) fail(path, "too short to be a zip file");
  // The end record is 22 bytes plus a comment of up to 65535, so the last 65557 bytes are enough
  // to find it.
  std::uint64_t tail_size = std::min<std::uint64_t>(file.size(), kEndSize + kMaxComment);
  engine::Bytes tail = file.read(file.size() - tail_size, tail_size);
  // Starts one past the last possible position because the loop steps back before it looks: a
  // 22-byte tail gives 1, and position 0 is tested.
  std::size_t end = tail.size() - kEndSize + 1;
  do {
    --end;
  } while (end > 0 && u32(&tail[end]) != kEndSignature);
  if (u32(&tail[end]) != kEndSignature) fail(path, "no end of central directory");
  const std::uint8_t* record = &tail[end];
  std::uint32_t count = u16(record + 10);
  std::uint32_t directory_size = u32(record + 12);
  std::uint32_t directory_offset = u32(record + 16);
  if (count == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) {
    fail(path, "zip64 archives are not supported");
  }
  engine::Bytes directory = file.read(directory_offset, directory_size);
  std::vector<Span> spans;
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The lengths in the previous record may have moved at past the end, so that is tested before
    // the subtraction, which would wrap.
    if (at > directory.size() || directory.size() - at < kCentralSize || u32(&directory[at]) != kCentralSignature) {
      fail(path, "the central directory is damaged");
    }
    const std::uint8_t* header = &directory[at];
    std::uint32_t compressed = u32(header + 20);
    std::uint32_t local_offset = u32(header + 42);
    if (compressed == 0xFFFFFFFF || u32(header + 24) == 0xFFFFFFFF || local_offset == 0xFFFFFFFF) {
      fail(path, "zip64 archives are not supported");
    }
    engine::Bytes local = file.read(local_offset, kLocalSize);
    if (u32(local.data()) != kLocalSignature) fail(path, "an entry has no local header");
    // The name and extra lengths come from the local header, as its extra field may differ from
    // the directory's. A header at 0 with a 9-byte name, no extra field and 5 compressed bytes has
    // its data at 39 and ends at 44.
    std::uint64_t data_begin = std::uint64_t{local_offset} + kLocalSize + u16(&local[26]) + u16(&local[28]);
    spans.push_back({local_offset, data_begin + compressed});
    at += kCentralSize + u16(header + 28) + u16(header + 30) + u16(header + 32);
  }
  // The directory may list entries in another order than they lie in the file; once sorted,
  // comparing neighbours is enough.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  for (std::size_t i = 0; i < spans.size(); ++i) {
    // The last entry is held against the directory's start. Gaps are accepted, so a data
    // descriptor after the data does no harm; two entries at one offset fail, as a span is at
    // least 30 bytes long.
    std::uint64_t limit = i + 1 < spans.size() ? spans[i + 1].begin : directory_offset;
    if (spans[i].end > limit) fail(path, "entries overlap each other or the central directory");
  }
}

}  // namespace engine
