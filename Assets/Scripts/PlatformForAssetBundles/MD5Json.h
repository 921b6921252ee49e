#pragma once
// The JSON form of the MD5 manifest. Keys are written in field order; an
// absent text is written as null and read back as absent. Reading ignores
// keys the records do not have and leaves missing ones at their defaults;
// wrong value types and malformed JSON raise engine::FormatError.

#include <memory>
#include <string>

#include "FileMd5Path.h"
#include "MD5InfoData.h"
#include "engine/bytes.h"

namespace MD5Json {

// One record alone, always indented.
std::string WriteRecord(const FileMd5Path& record);
// {"md5Info": [...]}, indented when pretty.
std::string WriteManifest(const MD5InfoData& manifest, bool pretty);

// The manifest in the bytes of a file: UTF-8 text, unless a byte-order mark
// names UTF-8, UTF-16 or UTF-32 (the mark itself is no text). UTF-8 text is
// parsed where it lies. Null for the empty text.
std::shared_ptr<MD5InfoData> ReadManifest(engine::Bytes bytes);

}  // namespace MD5Json
