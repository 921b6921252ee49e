#include "MD5Json.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <rapidjson/error/en.h>

#include "engine/errors.h"

namespace MD5Json {

namespace {

using OptionalText = std::optional<std::string>;

constexpr std::array<std::string_view, 6> kTextKeys{"name", "path", "md5", "size", "channel", "content"};
constexpr std::string_view kAsyncKey = "isAsync";
constexpr std::string_view kListKey = "md5Info";

// The text fields in the order of kTextKeys.
template <class Record>
auto TextFields(Record& record) {
  return std::array{&record.name, &record.path, &record.md5, &record.size, &record.channel, &record.content};
}

template <class Writer>
void WriteKey(Writer& writer, std::string_view key) {
  writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
}

template <class Writer>
void WriteRecordTo(Writer& writer, const FileMd5Path& record) {
  writer.StartObject();
  const auto fields = TextFields(record);
  for (std::size_t i = 0; i < kTextKeys.size(); ++i) {
    WriteKey(writer, kTextKeys[i]);
    if (const OptionalText& text = *fields[i]) {
      writer.String(text->data(), static_cast<rapidjson::SizeType>(text->size()));
    } else {
      writer.Null();
    }
  }
  WriteKey(writer, kAsyncKey);
  writer.Bool(record.isAsync);
  writer.EndObject();
}

// About the length of the manifest's JSON text, so that it is made in one
// buffer: the texts plus the keys and punctuation of each entry.
std::size_t EstimatedLength(const MD5InfoData& manifest, bool pretty) {
  const std::size_t per_entry = pretty ? 224 : 96;
  std::size_t length = 64;
  for (const auto& entry : manifest.md5Info) {
    length += per_entry;
    for (const OptionalText* text : TextFields(*entry)) length += text->has_value() ? (*text)->size() : 0;
  }
  return length;
}

template <class Writer>
void WriteManifestTo(Writer& writer, const MD5InfoData& manifest) {
  writer.StartObject();
  WriteKey(writer, kListKey);
  writer.StartArray();
  for (const auto& entry : manifest.md5Info) WriteRecordTo(writer, *entry);
  writer.EndArray();
  writer.EndObject();
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Code units of `width` bytes from `start`; a trailing partial unit and
// unpaired surrogates become U+FFFD.
std::string DecodeWide(const engine::Bytes& bytes, std::size_t start, std::size_t width,
                       bool big_endian) {
  auto unit = [&](std::size_t at) {
    char32_t value = 0;
    for (std::size_t k = 0; k < width; ++k) {
      const std::size_t byte = big_endian ? k : width - 1 - k;
      value = (value << 8) | bytes[at + byte];
    }
    return value;
  };
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = start;
  for (; at + width <= bytes.size(); at += width) {
    char32_t c = unit(at);
    if (width == 2 && c >= 0xD800 && c <= 0xDBFF && at + 2 * width <= bytes.size()) {
      const char32_t low = unit(at + width);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        at += width;
      }
    }
    AppendUtf8(out, c);
  }
  if (at < bytes.size()) AppendUtf8(out, 0xFFFD);
  return out;
}

bool StartsWith(const engine::Bytes& bytes, std::initializer_list<std::uint8_t> mark) {
  return bytes.size() >= mark.size() && std::equal(mark.begin(), mark.end(), bytes.begin());
}

// Builds the records straight from the reader's events.
class ManifestHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ManifestHandler> {
 public:
  static constexpr int kMaxDepth = 256;

  std::shared_ptr<MD5InfoData> manifest = std::make_shared<MD5InfoData>();
  std::string problem;

  bool Null() { return Value(Kind::Null); }
  bool Bool(bool value) {
    bool_ = value;
    return Value(Kind::Bool);
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    text_ = std::string_view(text, length);
    return Value(Kind::String);
  }
  bool Default() { return Value(Kind::Number); }  // every kind of number

  bool StartObject() {
    if (!Enter()) return false;
    if (Skip()) return true;
    if (place_ == Place::Top) {
      place_ = Place::Manifest;
      return true;
    }
    if (place_ == Place::List) {
      record_ = std::make_shared<FileMd5Path>();
      place_ = Place::Record;
      return true;
    }
    return Fail(Kind::Object);
  }
  bool EndObject(rapidjson::SizeType) {
    --depth_;
    if (skipping_ > 0) return Leave();
    if (place_ != Place::Record) {
      place_ = Place::Done;
      return true;
    }
    // Listed once complete: the list indexes its records by name.
    manifest->md5Info.push_back(std::move(record_));
    place_ = Place::List;
    return true;
  }
  bool StartArray() {
    if (!Enter()) return false;
    if (Skip()) return true;
    if (place_ == Place::ListValue) {
      manifest->md5Info.clear();  // a repeated key: the last one counts
      place_ = Place::List;
      return true;
    }
    return Fail(Kind::Array);
  }
  bool EndArray(rapidjson::SizeType) {
    --depth_;
    if (skipping_ > 0) return Leave();
    place_ = Place::Manifest;
    return true;
  }

  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (skipping_ > 0) return true;
    const std::string_view key(text, length);
    key_ = key;
    if (place_ == Place::Manifest) {
      place_ = key == kListKey ? Place::ListValue : Place::Unknown;
      return true;
    }
    field_ = kTextKeys.size() + 1;  // unknown
    for (std::size_t i = 0; i < kTextKeys.size(); ++i) {
      if (key == kTextKeys[i]) field_ = i;
    }
    if (key == kAsyncKey) field_ = kTextKeys.size();
    place_ = field_ <= kTextKeys.size() ? Place::FieldValue : Place::UnknownInRecord;
    return true;
  }

 private:
  enum class Kind { Null, Bool, String, Number, Object, Array };
  enum class Place { Top, Manifest, ListValue, Unknown, List, Record, FieldValue, UnknownInRecord, Done };

  static std::string_view KindName(Kind kind) {
    constexpr std::array<std::string_view, 6> names{"null", "a boolean", "a string", "a number", "an object",
                                                    "an array"};
    return names[static_cast<std::size_t>(kind)];
  }

  bool Enter() {
    if (++depth_ > kMaxDepth) {
      problem = "the JSON is nested deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    return true;
  }
  // The value of an unknown key is skipped whole: true for an object or
  // array inside it, or one that starts it.
  bool Skip() {
    if (skipping_ == 0 && place_ != Place::Unknown && place_ != Place::UnknownInRecord) return false;
    ++skipping_;
    return true;
  }
  bool Leave() {
    if (--skipping_ == 0) place_ = place_ == Place::Unknown ? Place::Manifest : Place::Record;
    return true;
  }

  bool Value(Kind kind) {
    if (skipping_ > 0) return true;
    switch (place_) {
      case Place::Unknown: place_ = Place::Manifest; return true;
      case Place::UnknownInRecord: place_ = Place::Record; return true;
      case Place::ListValue:
        if (kind != Kind::Null) return Fail(kind);
        manifest->md5Info.clear();
        place_ = Place::Manifest;
        return true;
      case Place::FieldValue: return SetField(kind);
      default: return Fail(kind);
    }
  }

  bool SetField(Kind kind) {
    FileMd5Path& record = *record_;
    place_ = Place::Record;
    if (field_ == kTextKeys.size()) {
      if (kind != Kind::Bool) return Fail(kind);
      record.isAsync = bool_;
      return true;
    }
    OptionalText& field = *TextFields(record)[field_];
    if (kind == Kind::Null) {
      field.reset();
    } else if (kind == Kind::String) {
      field.emplace(text_);
    } else {
      return Fail(kind);
    }
    return true;
  }

  bool Fail(Kind kind) {
    const std::size_t entries = manifest->md5Info.size();
    switch (place_) {
      case Place::Top: problem = "the manifest must be a JSON object, not " + std::string(KindName(kind)); break;
      case Place::ListValue: problem = "\"md5Info\" must be an array, not " + std::string(KindName(kind)); break;
      case Place::List:
        problem = "entry " + std::to_string(entries) + " of \"md5Info\" must be an object, not " +
                  std::string(KindName(kind));
        break;
      default:
        problem = "\"" + std::string(key_) + "\" of entry " + std::to_string(entries) + " must be " +
                  std::string(field_ == kTextKeys.size() ? "a boolean" : "a string or null") + ", not " +
                  std::string(KindName(kind));
        break;
    }
    return false;
  }

  std::shared_ptr<FileMd5Path> record_;  // the entry being read
  Place place_ = Place::Top;
  int depth_ = 0;
  int skipping_ = 0;
  std::size_t field_ = 0;
  std::string_view key_;  // in the parsed buffer, like text_
  std::string_view text_;
  bool bool_ = false;
};

// UTF-16 and UTF-32 text behind its byte-order mark, as UTF-8; none for
// bytes without such a mark.
std::optional<std::string> DecodeWideText(const engine::Bytes& bytes) {
  if (StartsWith(bytes, {0xFF, 0xFE, 0x00, 0x00})) return DecodeWide(bytes, 4, 4, false);
  if (StartsWith(bytes, {0x00, 0x00, 0xFE, 0xFF})) return DecodeWide(bytes, 4, 4, true);
  if (StartsWith(bytes, {0xFF, 0xFE})) return DecodeWide(bytes, 2, 2, false);
  if (StartsWith(bytes, {0xFE, 0xFF})) return DecodeWide(bytes, 2, 2, true);
  return std::nullopt;
}

// The reader unescapes the strings where they lie; text[length] is a NUL.
std::shared_ptr<MD5InfoData> ParseInPlace(char* text, std::size_t length) {
  if (length == 0) return nullptr;
  // The reader stops at a NUL, which no JSON text holds unescaped.
  if (std::string_view(text, length).find('\0') != std::string_view::npos) {
    throw engine::FormatError("the MD5 manifest is not valid: it holds a NUL byte");
  }
  ManifestHandler handler;
  rapidjson::Reader reader;
  rapidjson::InsituStringStream stream(text);
  const rapidjson::ParseResult result =
      reader.Parse<rapidjson::kParseInsituFlag>(stream, handler);
  if (result.IsError()) {
    const std::string reason =
        handler.problem.empty() ? rapidjson::GetParseError_En(result.Code()) : handler.problem;
    throw engine::FormatError("the MD5 manifest is not valid: " + reason + " (at byte " +
                              std::to_string(result.Offset()) + ")");
  }
  return handler.manifest;
}

}  // namespace

std::string WriteRecord(const FileMd5Path& record) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  WriteRecordTo(writer, record);
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string WriteManifest(const MD5InfoData& manifest, bool pretty) {
  rapidjson::StringBuffer buffer(nullptr, EstimatedLength(manifest, pretty));
  if (pretty) {
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    WriteManifestTo(writer, manifest);
  } else {
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    WriteManifestTo(writer, manifest);
  }
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::shared_ptr<MD5InfoData> ReadManifest(engine::Bytes bytes) {
  if (std::optional<std::string> text = DecodeWideText(bytes)) return ParseInPlace(text->data(), text->size());
  const std::size_t mark = StartsWith(bytes, {0xEF, 0xBB, 0xBF}) ? 3 : 0;
  bytes.push_back(0);
  return ParseInPlace(reinterpret_cast<char*>(bytes.data()) + mark, bytes.size() - 1 - mark);
}

}  // namespace MD5Json

