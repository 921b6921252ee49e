/*
 * Describes a fixed set of assemblies and checks metadata images against them. An image is UTF-8
 * text with a header line of magic, version and assembly name, followed by one exported name per
 * line. metadata_image_text writes that layout, and MetadataRegistry::load reads it back, testing
 * encoding, header, assembly and names in turn and returning a result code for the first failure.
 * An assembly is recorded as loaded once its image has passed every test, and can be loaded once
 * per registry.
 */
#include "engine/metadata.h"

#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <vector>

namespace engine {

namespace {

// Names within a list must not repeat: load compares the list's size with a set of distinct names,
// so a repeat would make every Consistent load fail.
constexpr std::array<std::string_view, 8> kBaseCore{
    "Base.Object", "Base.String", "Base.Int32", "Base.Int64",
    "Base.Array", "Base.Exception", "Base.Collections.List`1", "Base.Collections.Dictionary`2",
};
constexpr std::array<std::string_view, 5> kBaseSystem{
    "Base.System.Uri", "Base.System.Text.RegularExpressions.Regex", "Base.System.Diagnostics.Stopwatch",
    "Base.System.Collections.Generic.LinkedList`1", "Base.System.ComponentModel.TypeConverter",
};
constexpr std::array<std::string_view, 4> kBaseExtensions{
    "Base.Extensions.Enumerable", "Base.Extensions.Expressions.Expression",
    "Base.Extensions.Collections.HashSet`1", "Base.Extensions.Func`2",
};
constexpr std::array<std::string_view, 7> kEngineCore{
    "Engine.Object", "Engine.GameObject", "Engine.Component", "Engine.Transform",
    "Engine.Vector3", "Engine.Quaternion", "Engine.Debug",
};
constexpr std::array<std::string_view, 5> kProtocolBuffers{
    "Protocol.Buffers.IMessage", "Protocol.Buffers.MessageParser`1", "Protocol.Buffers.CodedInputStream",
    "Protocol.Buffers.CodedOutputStream", "Protocol.Buffers.ByteString",
};
constexpr std::array<std::string_view, 4> kFrameTasks{
    "Frame.Tasks.FrameTask", "Frame.Tasks.FrameTask`1", "Frame.Tasks.FrameTaskCompletionSource`1",
    "Frame.Tasks.FramePlayerLoop",
};

const std::array<AotAssembly, 6> kAssemblies{{
    {"Base.Core.dll", kBaseCore},
    {"Base.System.dll", kBaseSystem},
    {"Base.Extensions.dll", kBaseExtensions},
    {"Engine.Core.dll", kEngineCore},
    {"Protocol.Buffers.dll", kProtocolBuffers},
    {"Frame.Tasks.dll", kFrameTasks},
}};

bool valid_utf8_without_nul(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  while (at < length) {
    UChar32 code_point = 0;
    U8_NEXT(bytes, at, length, code_point);
    // Zero is a null character, which is valid UTF-8 but refused here as well.
    if (code_point <= 0) return false;  // U8_NEXT gives a negative value for a bad sequence
  }
  return true;
}

bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  // Read as unsigned so that bytes from 0x80 up, which belong to multi-byte characters, pass the
  // test below instead of turning negative. Spaces and control characters are refused.
  for (unsigned char c : name) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Splits at line feeds and drops one carriage return before each: "a\r\nb\n" gives "a" and "b". A
// blank line in between stays as an empty entry. The results are views into text, which must
// outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct Header {
  int version = 0;
  std::string_view assembly;
};

// Splits the line into exactly three tokens. The header may be partly filled when this returns
// false, and its assembly name is a view into the line.
bool parse_header(std::string_view line, Header& header) {
  std::array<std::string_view, 3> tokens;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::size_t space = line.find(' ');
    // A space must follow the first two tokens and none may follow the third. A line of two tokens
    // fails at i = 1, one of four at i = 2.
    if ((space == std::string_view::npos) != (i == tokens.size() - 1)) return false;
    tokens[i] = line.substr(0, space);
    // Catches a leading, doubled or trailing space.
    if (tokens[i].empty()) return false;
    line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
  }
  if (tokens[0] != kMetadataMagic) return false;
  const char* first = tokens[1].data();
  const char* last = first + tokens[1].size();
  auto [end, error] = std::from_chars(first, last, header.version);
  // The whole token must be a number, so "1x" is refused although from_chars reads 1 from it.
  if (error != std::errc() || end != last) return false;
  header.assembly = tokens[2];
  return true;
}

}  // namespace

std::string image_mode_name(ImageMode mode) {
  switch (mode) {
    case ImageMode::Consistent: return "Consistent";
    case ImageMode::SuperSet: return "SuperSet";
  }
  // A value outside the enumerators is shown as its number.
  return std::to_string(static_cast<int>(mode));
}

std::string metadata_result_name(MetadataResult result) {
  switch (result) {
    case MetadataResult::OK: return "OK";
    case MetadataResult::BadImage: return "BadImage";
    case MetadataResult::BadHeader: return "BadHeader";
    case MetadataResult::UnsupportedVersion: return "UnsupportedVersion";
    case MetadataResult::UnknownAssembly: return "UnknownAssembly";
    case MetadataResult::AlreadyLoaded: return "AlreadyLoaded";
    case MetadataResult::UnknownMode: return "UnknownMode";
    case MetadataResult::BadName: return "BadName";
    case MetadataResult::DuplicateName: return "DuplicateName";
    case MetadataResult::MissingName: return "MissingName";
    case MetadataResult::UnexpectedName: return "UnexpectedName";
  }
  return std::to_string(static_cast<int>(result));
}

std::span<const AotAssembly> aot_assemblies() { return kAssemblies; }

const AotAssembly* find_aot_assembly(std::string_view file_name) {
  for (const auto& assembly : kAssemblies) {
    if (assembly.file_name == file_name) return &assembly;
  }
  return nullptr;
}

std::string metadata_image_text(const AotAssembly& assembly) {
  std::string text = std::string(kMetadataMagic) + " " + std::to_string(kMetadataFormatVersion) + " " +
                     std::string(assembly.file_name) + "\n";
  for (std::string_view name : assembly.exported) {
    text += name;
    text += '\n';
  }
  return text;
}

MetadataResult MetadataRegistry::load(std::span<const std::uint8_t> image, ImageMode mode) {
  // An enum variable can hold a value that names no enumerator, so the mode is checked before
  // anything else.
  if (mode != ImageMode::Consistent && mode != ImageMode::SuperSet) return MetadataResult::UnknownMode;
  const std::string_view text(reinterpret_cast<const char*>(image.data()), image.size());
  if (text.empty() || !valid_utf8_without_nul(text)) return MetadataResult::BadImage;

  const std::vector<std::string_view> lines = split_lines(text);
  Header header;
  // The text is not empty here, so split_lines has returned at least one line.
  if (!parse_header(lines.front(), header)) return MetadataResult::BadHeader;
  if (header.version != kMetadataFormatVersion) return MetadataResult::UnsupportedVersion;
  const AotAssembly* assembly = find_aot_assembly(header.assembly);
  if (!assembly) return MetadataResult::UnknownAssembly;
  // Tested before the names, so a second image for a loaded assembly reports AlreadyLoaded even if
  // its names are bad.
  if (loaded(assembly->file_name)) return MetadataResult::AlreadyLoaded;

  // The set holds views into the image, which is enough because it lives no longer than this call.
  std::set<std::string_view> names;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // The text's own final line feed leaves no line behind it.
    if (!valid_name(lines[i])) return MetadataResult::BadName;
    if (!names.insert(lines[i]).second) return MetadataResult::DuplicateName;
  }
  for (std::string_view exported : assembly->exported) {
    if (!names.contains(exported)) return MetadataResult::MissingName;
  }
  // All exported names are present by now, so equal counts mean equal sets. Base.Core.dll exports
  // 8 names: an image with those and one more fails as Consistent but passes as SuperSet.
  if (mode == ImageMode::Consistent && names.size() != assembly->exported.size()) {
    return MetadataResult::UnexpectedName;
  }
  // The one change to the registry, made last so that a failed load leaves no trace.
  loaded_.emplace(assembly->file_name);
  return MetadataResult::OK;
}

bool MetadataRegistry::loaded(std::string_view file_name) const { return loaded_.contains(file_name); }

}  // namespace engine
