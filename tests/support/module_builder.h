#pragma once
// Code-module and metadata-image files for tests, written as halvo-pack
// writes them (gzip of the image).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bytes.h"

namespace halvo::testing {

using Bytes = engine::Bytes;

Bytes to_bytes(std::string_view text);
std::string_view as_text(const Bytes& bytes);

// The header line "--! module <name>[ needs ...]", then body.
std::string module_source(std::string_view name, std::string_view body, const std::vector<std::string>& needs = {});
// The gzipped module, checked as halvo-pack checks it.
Bytes module_file(std::string_view name, std::string_view body, const std::vector<std::string>& needs = {});
// The gzipped metadata image of one of the six ahead-of-time assemblies.
Bytes metadata_file(std::string_view assembly);
// Any bytes, gzipped without a check (for broken modules and images).
Bytes gzip(std::string_view data);

}  // namespace halvo::testing
