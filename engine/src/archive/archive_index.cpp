// index.json of an asset archive.
#include <array>
#include <cmath>
#include <set>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "engine/archive.h"

namespace engine {

namespace {

constexpr std::array<std::pair<AssetKind, std::string_view>, 4> kKindNames{{
    {AssetKind::Template, "template"},
    {AssetKind::Text, "text"},
    {AssetKind::Sprite, "sprite"},
    {AssetKind::Texture, "texture"},
}};

[[noreturn]] void fail(const std::string& what) { throw FormatError("index.json: " + what); }

std::string text_member(const rapidjson::Value& json, const char* key, const std::string& where) {
  auto found = json.FindMember(key);
  if (found == json.MemberEnd() || !found->value.IsString() || found->value.GetStringLength() == 0) {
    fail(where + "needs a non-empty text \"" + key + "\"");
  }
  return std::string(found->value.GetString(), found->value.GetStringLength());
}

std::vector<float> numbers(const rapidjson::Value& json, std::size_t count, const std::string& what) {
  if (!json.IsArray() || json.Size() != count) fail(what + " must be an array of " + std::to_string(count) + " numbers");
  std::vector<float> result;
  for (const auto& value : json.GetArray()) {
    if (!value.IsNumber() || !std::isfinite(value.GetDouble())) {
      fail(what + " must be an array of " + std::to_string(count) + " numbers");
    }
    result.push_back(static_cast<float>(value.GetDouble()));
  }
  return result;
}

ArchiveEntry entry(const rapidjson::Value& json, std::size_t position) {
  std::string where = "asset " + std::to_string(position) + " ";
  if (!json.IsObject()) fail(where + "must be an object");
  ArchiveEntry result;
  result.name = text_member(json, "name", where);
  where = "asset \"" + result.name + "\" ";
  std::string kind = text_member(json, "kind", where);
  std::optional<AssetKind> parsed = parse_asset_kind(kind);
  if (!parsed) fail(where + "has the unknown kind \"" + kind + "\"");
  result.kind = *parsed;
  result.entry = text_member(json, "entry", where);
  for (const auto& member : json.GetObject()) {
    std::string key = member.name.GetString();
    if (key == "name" || key == "kind" || key == "entry") continue;
    if (result.kind != AssetKind::Sprite || (key != "rect" && key != "pivot")) {
      fail(where + "has the unexpected key \"" + key + "\"");
    }
    if (key == "rect") {
      std::vector<float> rect = numbers(member.value, 4, where + "\"rect\"");
      result.rect = {rect[0], rect[1], rect[2], rect[3]};
      if (rect[0] < 0 || rect[1] < 0 || rect[2] <= 0 || rect[3] <= 0) {
        fail(where + "needs a rect at x, y >= 0 with a positive width and height");
      }
    } else {
      std::vector<float> pivot = numbers(member.value, 2, where + "\"pivot\"");
      result.pivot = {pivot[0], pivot[1]};
    }
  }
  return result;
}

}  // namespace

std::string_view asset_kind_name(AssetKind kind) {
  for (const auto& [known, name] : kKindNames) {
    if (known == kind) return name;
  }
  return "text";
}

std::optional<AssetKind> parse_asset_kind(std::string_view name) {
  for (const auto& [kind, known] : kKindNames) {
    if (known == name) return kind;
  }
  return std::nullopt;
}

std::vector<ArchiveEntry> parse_archive_index(std::string_view json) {
  rapidjson::Document document;
  document.Parse<rapidjson::kParseIterativeFlag>(json.data(), json.size());
  if (document.HasParseError()) {
    fail("not valid JSON at offset " + std::to_string(document.GetErrorOffset()) + ": " +
         rapidjson::GetParseError_En(document.GetParseError()));
  }
  const rapidjson::Value& root = document;
  if (!root.IsObject()) fail("must be a JSON object");
  auto format = root.FindMember("format");
  if (format == root.MemberEnd() || !format->value.IsInt()) fail("needs an integer \"format\"");
  if (format->value.GetInt() != kArchiveFormatVersion) {
    fail("format " + std::to_string(format->value.GetInt()) + " is not supported (expected " +
         std::to_string(kArchiveFormatVersion) + ")");
  }
  auto assets = root.FindMember("assets");
  if (assets == root.MemberEnd() || !assets->value.IsArray()) fail("needs an array \"assets\"");
  for (const auto& member : root.GetObject()) {
    std::string key = member.name.GetString();
    if (key != "format" && key != "assets") fail("has the unexpected key \"" + key + "\"");
  }
  std::vector<ArchiveEntry> entries;
  std::set<std::string, std::less<>> names;
  for (const auto& asset : assets->value.GetArray()) {
    entries.push_back(entry(asset, entries.size()));
    if (!names.insert(entries.back().name).second) fail("names the asset \"" + entries.back().name + "\" twice");
  }
  return entries;
}

std::string write_archive_index(const std::vector<ArchiveEntry>& entries) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 2);
  writer.SetFormatOptions(rapidjson::kFormatSingleLineArray);
  writer.StartObject();
  writer.Key("format");
  writer.Int(kArchiveFormatVersion);
  writer.Key("assets");
  writer.StartArray();
  for (const ArchiveEntry& entry : entries) {
    writer.StartObject();
    writer.Key("name");
    writer.String(entry.name.c_str(), static_cast<rapidjson::SizeType>(entry.name.size()));
    writer.Key("kind");
    std::string_view kind = asset_kind_name(entry.kind);
    writer.String(kind.data(), static_cast<rapidjson::SizeType>(kind.size()));
    writer.Key("entry");
    writer.String(entry.entry.c_str(), static_cast<rapidjson::SizeType>(entry.entry.size()));
    if (entry.kind == AssetKind::Sprite) {
      if (entry.rect.width > 0 && entry.rect.height > 0) {
        writer.Key("rect");
        writer.StartArray();
        for (float value : {entry.rect.x, entry.rect.y, entry.rect.width, entry.rect.height}) writer.Double(value);
        writer.EndArray();
      }
      writer.Key("pivot");
      writer.StartArray();
      writer.Double(entry.pivot.x);
      writer.Double(entry.pivot.y);
      writer.EndArray();
    }
    writer.EndObject();
  }
  writer.EndArray();
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

}  // namespace engine
