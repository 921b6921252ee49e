#pragma once
// Metadata images of the ahead-of-time assemblies the shell is built with,
// and the hand-over that checks them against the runtime's own table.
//
// An image is UTF-8 text: a header line "aot-metadata <version> <assembly>"
// (single spaces), then the assembly's exported names, one a line. Lines
// end in "\n" (a "\r" before it is dropped); a final empty line is allowed.

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace engine {

enum class ImageMode : int {
  Consistent = 0,  // the image lists exactly the exported names
  SuperSet = 1,    // the image lists every exported name, and maybe more
};

// Result codes of the hand-over, 0 to 10.
enum class MetadataResult : int {
  OK = 0,
  BadImage = 1,            // empty, not UTF-8, or holds a NUL byte
  BadHeader = 2,           // the first line is not "aot-metadata <version> <assembly>"
  UnsupportedVersion = 3,  // a format version this runtime does not read
  UnknownAssembly = 4,     // not one of the six ahead-of-time assemblies
  AlreadyLoaded = 5,       // a second image of the same assembly
  UnknownMode = 6,         // neither Consistent nor SuperSet
  BadName = 7,             // an empty name or one with spaces or control characters
  DuplicateName = 8,       // a name listed twice
  MissingName = 9,         // an exported name the image lacks
  UnexpectedName = 10,     // Consistent only: a name the assembly does not export
};

inline constexpr int kMetadataFormatVersion = 1;
inline constexpr std::string_view kMetadataMagic = "aot-metadata";

// "Consistent", "SuperSet", or the decimal value of an unknown mode.
std::string image_mode_name(ImageMode mode);
// "OK", "BadImage", ...; the decimal value of an unknown code.
std::string metadata_result_name(MetadataResult result);

struct AotAssembly {
  std::string_view file_name;  // "Base.Core.dll"
  std::span<const std::string_view> exported;
};

// The six assemblies in the order the shell hands them over.
std::span<const AotAssembly> aot_assemblies();
const AotAssembly* find_aot_assembly(std::string_view file_name);

// The image of an assembly as the runtime expects it (valid in both modes).
std::string metadata_image_text(const AotAssembly& assembly);

// The hand-over's state: which assemblies' metadata the runtime holds.
class MetadataRegistry {
 public:
  // Records the assembly only when the result is OK.
  MetadataResult load(std::span<const std::uint8_t> image, ImageMode mode);
  bool loaded(std::string_view file_name) const;

 private:
  std::set<std::string, std::less<>> loaded_;
};

}  // namespace engine
