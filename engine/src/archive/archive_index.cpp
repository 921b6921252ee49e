// index.json of an asset archive.
#include "archive_index.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>

namespace engine {

namespace {

constexpr std::array<std::pair<AssetKind, std::string_view>, 4> kKindNames{{
    {AssetKind::Template, "template"},
    {AssetKind::Text, "text"},
    {AssetKind::Sprite, "sprite"},
    {AssetKind::Texture, "texture"},
}};

[[noreturn]] void fail(const std::string& what) { throw FormatError("index.json: " + what); }

// RapidJSON's in-place stream over bytes that need no terminator: the end
// reads as one, as in its memory stream.
class InPlaceStream {
 public:
  using Ch = char;
  InPlaceStream(char* begin, std::size_t size) : begin_(begin), at_(begin), end_(begin + size) {}
  Ch Peek() const { return at_ == end_ ? '\0' : *at_; }
  Ch Take() { return at_ == end_ ? '\0' : *at_++; }
  std::size_t Tell() const { return static_cast<std::size_t>(at_ - begin_); }
  // Unescaped text is never longer than its source, so it is written behind the reading.
  Ch* PutBegin() { return out_ = at_; }
  void Put(Ch c) { *out_++ = c; }
  std::size_t PutEnd(Ch* begin) { return static_cast<std::size_t>(out_ - begin); }
  void Flush() {}

 private:
  char* begin_;
  char* at_;
  char* end_;
  char* out_ = nullptr;
};

enum class Json { Scalar, Number, String, Object, Array };

struct JsonValue {
  Json type = Json::Scalar;
  std::string_view text;
  double number = 0;
  std::optional<int> integer;  // numbers that fit an int
};

// The members that an asset may have, and every other one.
enum class Member { Name, Kind, Entry, Rect, Pivot, Other };
// An index nests four levels deep (root, assets, asset, rect); the parse,
// recursive and so faster, stops well before the stack could run out.
constexpr std::size_t kMaxDepth = 32;
// The fewest bytes an asset takes: {"name":"a","kind":"text","entry":"a"},
constexpr std::size_t kLeastAssetSize = 38;
constexpr std::string_view kMemberKeys[] = {"name", "kind", "entry", "rect", "pivot"};

// With the size known when it is compiled, the compare is a load or two
// instead of a call: every key of every asset comes here.
template <std::size_t N>
bool is(std::string_view key, const char (&literal)[N]) {
  return key.size() == N - 1 && std::memcmp(key.data(), literal, N - 1) == 0;
}

Member member_of(std::string_view key) {
  if (is(key, "name")) return Member::Name;
  if (is(key, "kind")) return Member::Kind;
  if (is(key, "entry")) return Member::Entry;
  if (is(key, "rect")) return Member::Rect;
  if (is(key, "pivot")) return Member::Pivot;
  return Member::Other;
}

// What is wrong with a sprite's member other than its name, kind and entry.
struct SpriteFault {
  enum Kind { UnexpectedKey, NotNumbers, BadRect } kind;
  std::string_view key;
};

// An asset object as its members come, checked as a whole at its end.
struct AssetDraft {
  struct Text {
    bool found = false;
    std::optional<std::string_view> value;  // none: no non-empty text
  };
  std::size_t position = 0;
  Text texts[3];  // the first name, kind and entry
  std::optional<std::string_view> first_extra;  // the first other member
  std::optional<SpriteFault> sprite_fault;  // the first, in the order of the members
  Rect rect;
  glm::vec2 pivot{0.5f, 0.5f};
};

// The numbers of a "rect" or "pivot" as they come.
struct NumbersDraft {
  Member member = Member::Rect;
  std::size_t count = 0;
  bool all_numbers = true;
  float values[4] = {};
};

// SAX handler of index.json. Faults are noted as they are met and raised
// after the parse, in the order that a check of the whole document names
// them; messages are only made for a fault.
class IndexHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, IndexHandler> {
 public:
  // Room for as many assets as that many bytes can hold, so the list never
  // moves: only the pages it fills are ever touched.
  explicit IndexHandler(std::size_t size) { assets_.reserve(size / kLeastAssetSize + 1); }

  bool Null() { return value({}); }
  bool Bool(bool) { return value({}); }
  bool Int(int number) { return value({Json::Number, {}, static_cast<double>(number), number}); }
  bool Uint(unsigned number) {
    std::optional<int> integer;
    if (number <= static_cast<unsigned>(std::numeric_limits<int>::max())) integer = static_cast<int>(number);
    return value({Json::Number, {}, static_cast<double>(number), integer});
  }
  bool Int64(std::int64_t number) { return value({Json::Number, {}, static_cast<double>(number), std::nullopt}); }
  bool Uint64(std::uint64_t number) { return value({Json::Number, {}, static_cast<double>(number), std::nullopt}); }
  bool Double(double number) { return value({Json::Number, {}, number, std::nullopt}); }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return value({Json::String, std::string_view(text, length)});
  }
  bool StartObject() { return open(Json::Object); }
  bool StartArray() { return open(Json::Array); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    const std::string_view key(text, length);
    if (place() == Place::Root) root_key(key);
    if (place() == Place::Asset) asset_key(key);
    return true;
  }

  // The parse stopped here: no index nests this deep.
  bool too_deep() const { return too_deep_; }

  // Raises the first fault; gives index the assets otherwise.
  void finish(ArchiveIndex& index);

 private:
  // The containers that matter; every other one is skipped whole.
  enum class Place { Document, Root, Assets, Asset, Numbers, Skipped };
  enum class RootKey { Format, Assets, Other };

  Place place() const { return depth_ < places_.size() ? places_[depth_] : Place::Skipped; }

  bool value(const JsonValue& json) {
    entered(json);
    return true;
  }
  bool open(Json type) {
    const Place inner = entered({type});
    if (depth_ == kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    if (depth_ < places_.size()) places_[depth_] = inner;
    return true;
  }
  bool close() {
    const Place leaving = place();
    --depth_;
    if (leaving == Place::Numbers) numbers_end();
    if (leaving == Place::Asset) asset_end();
    return true;
  }

  // Takes a value in the current place; gives what it opens, if a container.
  Place entered(const JsonValue& json) {
    switch (place()) {
      case Place::Document:
        if (json.type == Json::Object) return Place::Root;
        root_not_object_ = true;
        return Place::Skipped;
      case Place::Root: return root_value(json);
      case Place::Assets: return asset_value(json);
      case Place::Asset: return member_value(json);
      case Place::Numbers: number_value(json); return Place::Skipped;
      case Place::Skipped: return Place::Skipped;
    }
    return Place::Skipped;
  }

  void root_key(std::string_view key) {
    root_key_ = is(key, "format") ? RootKey::Format : is(key, "assets") ? RootKey::Assets : RootKey::Other;
    if (root_key_ == RootKey::Other && !unexpected_root_key_) unexpected_root_key_ = key;
  }

  // The first of a key counts, as a look-up of it finds.
  Place root_value(const JsonValue& json) {
    if (root_key_ == RootKey::Format && !format_found_) {
      format_found_ = true;
      format_ = json.integer;
    } else if (root_key_ == RootKey::Assets && !assets_found_) {
      assets_found_ = true;
      if (json.type == Json::Array) return Place::Assets;
      assets_not_array_ = true;
    }
    return Place::Skipped;
  }

  Place asset_value(const JsonValue& json) {
    const std::size_t position = positions_++;
    if (fault_) return Place::Skipped;
    if (json.type != Json::Object) {
      fault_ = "asset " + std::to_string(position) + " must be an object";
      return Place::Skipped;
    }
    draft_ = AssetDraft{};
    draft_.position = position;
    return Place::Asset;
  }

  void asset_key(std::string_view key) {
    member_ = member_of(key);
    if (member_ == Member::Name || member_ == Member::Kind || member_ == Member::Entry) return;
    if (!draft_.first_extra) draft_.first_extra = key;
    if (member_ == Member::Other) sprite_fault({SpriteFault::UnexpectedKey, key});
  }

  Place member_value(const JsonValue& json) {
    switch (member_) {
      case Member::Name:
      case Member::Kind:
      case Member::Entry: {
        AssetDraft::Text& text = draft_.texts[static_cast<std::size_t>(member_)];
        if (!text.found && json.type == Json::String && !json.text.empty()) text.value = json.text;
        text.found = true;
        return Place::Skipped;
      }
      case Member::Rect:
      case Member::Pivot:
        if (json.type == Json::Array) {
          numbers_ = {};
          numbers_.member = member_;
          return Place::Numbers;
        }
        sprite_fault({SpriteFault::NotNumbers, kMemberKeys[static_cast<std::size_t>(member_)]});
        return Place::Skipped;
      case Member::Other: return Place::Skipped;
    }
    return Place::Skipped;
  }

  void number_value(const JsonValue& json) {
    if (json.type != Json::Number || !std::isfinite(json.number)) numbers_.all_numbers = false;
    if (numbers_.count < std::size(numbers_.values)) numbers_.values[numbers_.count] = static_cast<float>(json.number);
    ++numbers_.count;
  }

  void sprite_fault(SpriteFault fault) {
    if (!draft_.sprite_fault) draft_.sprite_fault = fault;
  }

  void numbers_end() {
    const bool rect = numbers_.member == Member::Rect;
    const std::string_view key = kMemberKeys[static_cast<std::size_t>(numbers_.member)];
    if (!numbers_.all_numbers || numbers_.count != (rect ? 4u : 2u)) return sprite_fault({SpriteFault::NotNumbers, key});
    const float* v = numbers_.values;
    if (!rect) {
      draft_.pivot = {v[0], v[1]};
      return;
    }
    draft_.rect = {v[0], v[1], v[2], v[3]};
    if (v[0] < 0 || v[1] < 0 || v[2] <= 0 || v[3] <= 0) sprite_fault({SpriteFault::BadRect, key});
  }

  void asset_end() {
    if (!fault_) fault_ = take_asset();
  }

  // The draft as an asset, or its fault.
  std::optional<std::string> take_asset() {
    const AssetDraft& draft = draft_;
    const std::optional<std::string_view>& name = draft.texts[0].value;
    auto where = [&] { return "asset \"" + std::string(*name) + "\" "; };
    auto needs = [](Member member) {
      return "needs a non-empty text \"" + std::string(kMemberKeys[static_cast<std::size_t>(member)]) + "\"";
    };
    if (!name) return "asset " + std::to_string(draft.position) + " " + needs(Member::Name);
    const std::optional<std::string_view>& kind_name = draft.texts[1].value;
    if (!kind_name) return where() + needs(Member::Kind);
    const std::optional<AssetKind> kind = parse_asset_kind(*kind_name);
    if (!kind) return where() + "has the unknown kind \"" + std::string(*kind_name) + "\"";
    const std::optional<std::string_view>& entry = draft.texts[2].value;
    if (!entry) return where() + needs(Member::Entry);
    if (*kind != AssetKind::Sprite && draft.first_extra) {
      return where() + "has the unexpected key \"" + std::string(*draft.first_extra) + "\"";
    }
    if (*kind == AssetKind::Sprite && draft.sprite_fault) {
      const std::string key(draft.sprite_fault->key);
      switch (draft.sprite_fault->kind) {
        case SpriteFault::UnexpectedKey: return where() + "has the unexpected key \"" + key + "\"";
        case SpriteFault::NotNumbers:
          return where() + "\"" + key + "\" must be an array of " + (key == "rect" ? "4" : "2") + " numbers";
        case SpriteFault::BadRect: return where() + "needs a rect at x, y >= 0 with a positive width and height";
      }
    }
    assets_.push_back({*name, *kind, *entry, draft.rect, draft.pivot});
    return std::nullopt;
  }

  std::array<Place, 5> places_{Place::Document};
  std::size_t depth_ = 0;
  bool too_deep_ = false;
  bool root_not_object_ = false;
  RootKey root_key_ = RootKey::Other;
  bool format_found_ = false;
  std::optional<int> format_;
  bool assets_found_ = false;
  bool assets_not_array_ = false;
  std::optional<std::string_view> unexpected_root_key_;
  std::size_t positions_ = 0;
  Member member_ = Member::Other;
  AssetDraft draft_;
  NumbersDraft numbers_;
  std::vector<IndexedAsset> assets_;
  // The first asset's fault; no asset after it is taken.
  std::optional<std::string> fault_;
};

void IndexHandler::finish(ArchiveIndex& index) {
  if (root_not_object_) fail("must be a JSON object");
  if (!format_) fail("needs an integer \"format\"");
  if (*format_ != kArchiveFormatVersion) {
    fail("format " + std::to_string(*format_) + " is not supported (expected " +
         std::to_string(kArchiveFormatVersion) + ")");
  }
  if (!assets_found_ || assets_not_array_) fail("needs an array \"assets\"");
  if (unexpected_root_key_) fail("has the unexpected key \"" + std::string(*unexpected_root_key_) + "\"");
  // Every asset taken comes before the first asset's fault.
  index.assets = std::move(assets_);
  index.by_name = NameTable(index.assets.size());
  for (std::size_t i = 0; i < index.assets.size(); ++i) {
    if (!index.by_name.insert(index.assets[i].name, static_cast<std::uint32_t>(i), index.name_at())) {
      fail("names the asset \"" + std::string(index.assets[i].name) + "\" twice");
    }
  }
  if (fault_) fail(*fault_);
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

ArchiveIndex read_archive_index(engine::Bytes text) {
  ArchiveIndex index;
  index.text = std::move(text);
  IndexHandler handler(index.text.size());
  InPlaceStream stream(reinterpret_cast<char*>(index.text.data()), index.text.size());
  rapidjson::Reader reader;
  const rapidjson::ParseResult parsed = reader.Parse<rapidjson::kParseInsituFlag>(stream, handler);
  if (handler.too_deep()) fail("nests arrays or objects more than " + std::to_string(kMaxDepth) + " deep");
  if (parsed.IsError()) {
    fail("not valid JSON at offset " + std::to_string(parsed.Offset()) + ": " +
         rapidjson::GetParseError_En(parsed.Code()));
  }
  handler.finish(index);
  return index;
}

std::vector<ArchiveEntry> ArchiveIndex::entries() const {
  std::vector<ArchiveEntry> entries;
  entries.reserve(assets.size());
  for (const IndexedAsset& asset : assets) {
    entries.push_back({std::string(asset.name), asset.kind, std::string(asset.entry), asset.rect, asset.pivot});
  }
  return entries;
}

std::vector<ArchiveEntry> parse_archive_index(std::string_view json) {
  return read_archive_index(engine::Bytes(json.begin(), json.end())).entries();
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
