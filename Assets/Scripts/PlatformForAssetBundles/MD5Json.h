#pragma once
// The JSON form of the MD5 manifest. Keys are written in field order; an
// absent text is written as null and read back as absent. Reading ignores
// keys the records do not have and leaves missing ones at their defaults;
// wrong value types and malformed JSON raise engine::FormatError.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <rapidjson/encodings.h>
#include <rapidjson/stringbuffer.h>

#include "FileMd5Path.h"
#include "MD5InfoData.h"

namespace MD5Json {

// UTF-8 in units of char8_t, which unlike char aliases nothing, so that the
// loops that copy text keep their places in registers.
using Unit = char8_t;

// JSON text in the buffer that its writer made it in: never copied.
class JsonText {
 public:
  using Buffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<Unit>>;

  explicit JsonText(Buffer buffer) : buffer_(std::move(buffer)) {}
  std::string_view view() const { return {reinterpret_cast<const char*>(buffer_.GetString()), buffer_.GetSize()}; }

 private:
  Buffer buffer_;
};

// One record alone, always indented.
JsonText WriteRecord(const FileMd5Path& record);
// {"md5Info": [...]}, indented when pretty.
JsonText WriteManifest(const MD5InfoData& manifest, bool pretty);

// The bytes of a file as they come: up to size of them at into, fewer at any
// time, 0 only at the end.
using ByteSource = std::function<std::size_t(std::uint8_t* into, std::size_t size)>;

// The manifest in the bytes of a file, read a piece at a time: UTF-8 text,
// unless a byte-order mark names UTF-8, UTF-16 or UTF-32 (the mark itself is
// no text). Null for the empty text. A failure of the source reaches the
// caller as it was raised.
std::shared_ptr<MD5InfoData> ReadManifest(const ByteSource& source);

}  // namespace MD5Json
