#pragma once
// The files of code modules and metadata images: each is one gzip stream
// (RFC 1952) of its image. halvo-pack and the tests write them through these,
// so that files and runtime agree.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/bytes.h"

namespace engine {

// One gzip member holding data.
engine::Bytes gzip_compress(std::span<const std::uint8_t> data);
engine::Bytes gzip_compress(std::string_view data);

// Checks the module's header and compiles it in text mode (ScriptError on
// failure), then gzips the source.
engine::Bytes pack_module_image(std::string_view source);

// The gzipped metadata image of one of the six ahead-of-time assemblies;
// ScriptError for any other name.
engine::Bytes pack_metadata_image(std::string_view assembly_file_name);

}  // namespace engine
