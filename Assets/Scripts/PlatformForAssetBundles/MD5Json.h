#pragma once
// The JSON form of the MD5 manifest. Keys are written in field order; an
// absent text is written as null and read back as absent. Reading ignores
// keys the records do not have and leaves missing ones at their defaults;
// wrong value types and malformed JSON raise engine::FormatError.

#include <cstdint>
#include "engine/bytes.h"
#include <memory>
#include <string>
#include <vector>

#include "FileMd5Path.h"
#include "MD5InfoData.h"

namespace MD5Json {

// One record alone, always indented.
std::string WriteRecord(const FileMd5Path& record);
// {"md5Info": [...]}, indented when pretty. A null entry raises NullReferenceError.
std::string WriteManifest(const MD5InfoData& manifest, bool pretty);

// Text of a file: UTF-8, unless a byte-order mark names UTF-8, UTF-16 or
// UTF-32; the mark itself is dropped.
std::string DecodeText(const engine::Bytes& bytes);
// Null for the empty text.
std::shared_ptr<MD5InfoData> ReadManifest(std::string text);

}  // namespace MD5Json
