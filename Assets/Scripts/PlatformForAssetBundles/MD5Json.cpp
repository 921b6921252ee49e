#include "MD5Json.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <rapidjson/error/en.h>

#include "engine/errors.h"

// Texts go out as they are: the writers' two encodings are both UTF-8 and
// differ in the type of their units only.
template <>
struct rapidjson::Transcoder<rapidjson::UTF8<char>, rapidjson::UTF8<MD5Json::Unit>> {
  template <typename InputStream, typename OutputStream>
  static bool Transcode(InputStream& is, OutputStream& os) {
    os.Put(static_cast<MD5Json::Unit>(is.Take()));
    return true;
  }
  template <typename InputStream, typename OutputStream>
  static bool TranscodeUnsafe(InputStream& is, OutputStream& os) {
    PutUnsafe(os, static_cast<MD5Json::Unit>(is.Take()));
    return true;
  }
  template <typename InputStream, typename OutputStream>
  static bool Validate(InputStream& is, OutputStream& os) {
    return Transcode(is, os);
  }
};

namespace MD5Json {

namespace {

using OptionalText = std::optional<std::string>;
using Ch = Unit;
using TextEncoding = rapidjson::UTF8<Ch>;
using Buffer = JsonText::Buffer;
using CompactWriter = rapidjson::Writer<Buffer, rapidjson::UTF8<>, TextEncoding>;
using PrettyWriter = rapidjson::PrettyWriter<Buffer, rapidjson::UTF8<>, TextEncoding>;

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

template <class Writer>
void WriteManifestTo(Writer& writer, const MD5InfoData& manifest) {
  writer.StartObject();
  WriteKey(writer, kListKey);
  writer.StartArray();
  for (const auto& entry : manifest.md5Info) WriteRecordTo(writer, *entry);
  writer.EndArray();
  writer.EndObject();
}

// Appends the UTF-8 form of c at out, U+FFFD for what is no character;
// gives the end of what it wrote.
Ch* AppendUtf8(Ch* out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    *out++ = static_cast<Ch>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<Ch>(0xC0 | (c >> 6));
    *out++ = static_cast<Ch>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<Ch>(0xE0 | (c >> 12));
    *out++ = static_cast<Ch>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<Ch>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<Ch>(0xF0 | (c >> 18));
    *out++ = static_cast<Ch>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<Ch>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<Ch>(0x80 | (c & 0x3F));
  }
  return out;
}

// The encoding that the byte-order mark names; UTF-8 without a mark.
struct Encoding {
  std::size_t mark = 0;   // bytes of the mark
  std::size_t width = 1;  // bytes of a code unit
  bool big_endian = false;
};

Encoding EncodingOf(const std::uint8_t* head, std::size_t size) {
  auto starts_with = [&](std::initializer_list<std::uint8_t> mark) {
    return size >= mark.size() && std::equal(mark.begin(), mark.end(), head);
  };
  if (starts_with({0xFF, 0xFE, 0x00, 0x00})) return {4, 4, false};
  if (starts_with({0x00, 0x00, 0xFE, 0xFF})) return {4, 4, true};
  if (starts_with({0xFF, 0xFE})) return {2, 2, false};
  if (starts_with({0xFE, 0xFF})) return {2, 2, true};
  if (starts_with({0xEF, 0xBB, 0xBF})) return {3, 1, false};
  return {};
}

// The manifest's text as UTF-8, a piece at a time, so that the file is never
// held whole. UTF-16 and UTF-32 are decoded as they come: a unit cut off at
// the end and unpaired surrogates become U+FFFD. A NUL ends the text as its
// end does, and is noted. A failure of the source ends the text too and is
// kept for the caller, since the reader is no place for an exception.
//
// The reader unescapes each string in place, behind where it reads (see
// TextStream). A string that runs on into the next piece moves to the front
// of the buffer, the next piece behind it, so it stays whole. Between them
// lies room for what an escape cut off by the piece's end still writes: an
// escape writes at most 4 bytes, and no more than it reads.
class TextSource {
 public:
  static constexpr std::size_t kPiece = std::size_t{64} << 10;
  static constexpr std::size_t kEscapeRoom = 4;

  explicit TextSource(const ByteSource& source) : source_(source) {
    std::uint8_t head[4];
    std::size_t size = 0;
    while (size < sizeof head) {
      const std::size_t got = source_(head + size, sizeof head - size);
      if (got == 0) break;
      size += got;
    }
    source_done_ = size < sizeof head;
    encoding_ = EncodingOf(head, size);
    if (Wide()) raw_.resize(kPiece + encoding_.width * 2);
    text_.resize(PieceRoom());
    piece_ = end_ = text_.data() + kEscapeRoom;
    // What follows the mark is the start of the first piece.
    carry_ = size - std::min(size, encoding_.mark);
    std::copy(head + size - carry_, head + size, Undecoded());
    Next(end_);
  }

  // The next piece, once the reader has reached the end of this one; the
  // reader goes on reading at its start and writing kEscapeRoom before.
  // `write` is where the string being copied has got to, if there is one.
  Ch* Next(const Ch* write) {
    const std::size_t kept = putting_ ? static_cast<std::size_t>(write - token_) : 0;
    before_ += static_cast<std::size_t>(end_ - piece_);
    if (text_.size() < kept + PieceRoom()) {
      // Doubled, so that a long string arriving a few bytes at a time is
      // copied a bounded number of times, not once per piece.
      decltype(text_) larger(std::max(kept + PieceRoom(), text_.size() * 2));
      std::copy(token_, token_ + kept, larger.data());
      text_.swap(larger);
    } else if (kept > 0) {
      std::memmove(text_.data(), token_, kept);
    }
    token_ = text_.data();
    piece_ = text_.data() + kept + kEscapeRoom;
    std::size_t length = 0;
    while (length == 0 && !finished_) length = Wide() ? DecodeWide() : TakeUtf8();
    if (const auto* nul = static_cast<const Ch*>(std::memchr(piece_, 0, length))) {
      length = static_cast<std::size_t>(nul - piece_);
      nul_ = finished_ = true;
    }
    end_ = piece_ + length;
    *end_ = u8'\0';
    return piece_;
  }

  bool finished() const { return finished_; }
  std::size_t Tell(const Ch* read) const { return before_ + static_cast<std::size_t>(read - piece_); }
  Ch* start() const { return piece_; }

  // The string the reader copies in place, from where it starts to where
  // its copy ends.
  void BeginString(Ch* at) {
    token_ = at;
    putting_ = true;
  }
  std::size_t EndString(const Ch* write) {
    putting_ = false;
    return static_cast<std::size_t>(write - token_);
  }
  // The string copied last, of the length the reader tells.
  std::string_view String(std::size_t length) const { return {reinterpret_cast<const char*>(token_), length}; }

  bool empty() const { return before_ == 0 && end_ == piece_ && !nul_; }
  bool holds_nul() const { return nul_; }

  // Reads what the reader left, so that a NUL or a failure behind the place
  // where it stopped is found.
  void Drain() {
    putting_ = false;
    while (!finished_) Next(end_);
    while (!source_done_) Read(Undecoded(), kPiece);
  }
  // Raises the source's failure, if there was one.
  void Check() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  bool Wide() const { return encoding_.width > 1; }
  // A piece's text and the NUL behind it: decoding UTF-16 makes up to three
  // bytes of two, UTF-32 up to four of four.
  std::size_t PieceRoom() const { return kEscapeRoom + (Wide() ? kPiece * 2 + 16 : kPiece + 8); }
  // Where bytes from the source go first: UTF-8 is its own text.
  std::uint8_t* Undecoded() { return Wide() ? raw_.data() : reinterpret_cast<std::uint8_t*>(piece_); }

  std::size_t Read(std::uint8_t* into, std::size_t size) {
    if (source_done_) return 0;
    std::size_t got = 0;
    try {
      got = source_(into, size);
    } catch (...) {
      failure_ = std::current_exception();
    }
    source_done_ = got == 0;
    return got;
  }

  std::size_t TakeUtf8() {
    const std::size_t length = carry_ + Read(Undecoded() + carry_, kPiece);
    carry_ = 0;
    finished_ = source_done_;
    return length;
  }

  char32_t Unit(const std::uint8_t* at) const {
    char32_t value = 0;
    for (std::size_t k = 0; k < encoding_.width; ++k) {
      value = (value << 8) | at[encoding_.big_endian ? k : encoding_.width - 1 - k];
    }
    return value;
  }

  // Decodes the units that have arrived; a unit cut off, or a high
  // surrogate whose partner may follow, waits for the next piece.
  std::size_t DecodeWide() {
    const std::size_t width = encoding_.width;
    const std::size_t size = carry_ + Read(raw_.data() + carry_, kPiece);
    const bool last = source_done_;
    const std::uint8_t* at = raw_.data();
    const std::uint8_t* const stop = raw_.data() + size;
    Ch* out = piece_;
    for (; stop - at >= static_cast<std::ptrdiff_t>(width); at += width) {
      char32_t c = Unit(at);
      if (width == 2 && c >= 0xD800 && c <= 0xDBFF) {
        if (stop - at < static_cast<std::ptrdiff_t>(2 * width)) {
          if (!last) break;
        } else if (const char32_t low = Unit(at + width); low >= 0xDC00 && low <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          at += width;
        }
      }
      out = AppendUtf8(out, c);
    }
    carry_ = static_cast<std::size_t>(stop - at);
    if (last && carry_ > 0) {
      out = AppendUtf8(out, 0xFFFD);
      carry_ = 0;
    }
    std::copy(at, at + carry_, raw_.data());
    finished_ = last;
    return static_cast<std::size_t>(out - piece_);
  }

  const ByteSource& source_;
  Encoding encoding_;
  std::vector<std::uint8_t> raw_;  // undecoded bytes, for UTF-16 and UTF-32
  std::vector<Ch> text_;           // a string run on from before, room, the piece, a NUL
  std::size_t carry_ = 0;          // bytes at the start of the next piece
  Ch* piece_ = nullptr;            // the piece in text_
  Ch* end_ = nullptr;
  Ch* token_ = nullptr;  // the string being copied in place
  bool putting_ = false;
  std::size_t before_ = 0;  // text of the pieces before this one
  bool source_done_ = false;
  bool finished_ = false;
  bool nul_ = false;
  std::exception_ptr failure_;
};

// The reader's place in a TextSource, where it reads and where it writes a
// string: small, so the reader copies it into its own locals (see the
// StreamTraits below) and its loops run in registers. A NUL is where a piece
// ends: the text itself holds none.
class TextStream {
 public:
  using Ch = ::MD5Json::Ch;

  explicit TextStream(TextSource& source) : source_(&source), read_(source.start()), write_(read_) {}

  Ch Peek() {
    if (*read_ == u8'\0' && !source_->finished()) {
      read_ = source_->Next(write_);
      write_ = read_ - TextSource::kEscapeRoom;
    }
    return *read_;
  }
  Ch Take() {
    const Ch c = Peek();
    if (c != u8'\0') ++read_;
    return c;
  }
  std::size_t Tell() const { return source_->Tell(read_); }

  // A string is copied in place, behind where the reader reads. The start
  // that the reader keeps goes stale when the string moves on into the next
  // piece, so the handler takes the text from the source.
  Ch* PutBegin() {
    write_ = read_;
    source_->BeginString(read_);
    return read_;
  }
  void Put(Ch c) { *write_++ = c; }
  void Flush() {}
  std::size_t PutEnd(Ch*) { return source_->EndString(write_); }

 private:
  TextSource* source_;
  Ch* read_;
  Ch* write_;
};

}  // namespace
}  // namespace MD5Json

// The reader copies a TextStream into its locals, as it does its own
// in-memory streams.
template <>
struct rapidjson::StreamTraits<MD5Json::TextStream> {
  enum { copyOptimization = 1 };
};

// Inline, as the reader's own for its in-memory streams: it comes before
// every token.
template <>
inline void rapidjson::SkipWhitespace(MD5Json::TextStream& is) {
  for (MD5Json::Ch c = is.Peek(); c == ' ' || c == '\n' || c == '\r' || c == '\t'; c = is.Peek()) is.Take();
}

namespace MD5Json {
namespace {

// Builds the records straight from the reader's events.
class ManifestHandler : public rapidjson::BaseReaderHandler<TextEncoding, ManifestHandler> {
 public:
  static constexpr int kMaxDepth = 256;

  explicit ManifestHandler(const TextSource& text) : text_source_(text) {}

  std::shared_ptr<MD5InfoData> manifest = std::make_shared<MD5InfoData>();
  std::string problem;

  bool Null() { return Value(Kind::Null); }
  bool Bool(bool value) {
    bool_ = value;
    return Value(Kind::Bool);
  }
  bool String(const Ch*, rapidjson::SizeType length, bool) {
    text_ = text_source_.String(length);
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

  bool Key(const Ch*, rapidjson::SizeType length, bool) {
    if (skipping_ > 0) return true;
    const std::string_view key = text_source_.String(length);
    if (place_ == Place::Manifest) {
      place_ = key == kListKey ? Place::ListValue : Place::Unknown;
      return true;
    }
    field_ = FieldOf(key, std::make_index_sequence<kTextKeys.size()>());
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

  // The field of a record's key: kTextKeys' index, then isAsync, then none.
  // Each key is a constant, so that its comparison is a load or two.
  template <std::size_t... I>
  static std::size_t FieldOf(std::string_view key, std::index_sequence<I...>) {
    auto is = [key](std::string_view known) {
      return key.size() == known.size() && std::memcmp(key.data(), known.data(), known.size()) == 0;
    };
    std::size_t field = kTextKeys.size() + 1;
    ((is(kTextKeys[I]) && (field = I, true)) || ...) || (is(kAsyncKey) && (field = kTextKeys.size(), true));
    return field;
  }

  std::string_view FieldKey() const { return field_ == kTextKeys.size() ? kAsyncKey : kTextKeys[field_]; }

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
        problem = "\"" + std::string(FieldKey()) + "\" of entry " + std::to_string(entries) + " must be " +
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
  const TextSource& text_source_;
  std::string_view text_;  // in the text source, until the next event
  bool bool_ = false;
};

std::shared_ptr<MD5InfoData> Parse(TextSource& text) {
  ManifestHandler handler(text);
  rapidjson::GenericReader<TextEncoding, TextEncoding> reader;
  TextStream stream(text);
  const rapidjson::ParseResult result = reader.Parse<rapidjson::kParseInsituFlag>(stream, handler);
  text.Drain();
  text.Check();
  // The reader stops at a NUL, which no JSON text holds unescaped.
  if (text.holds_nul()) throw engine::FormatError("the MD5 manifest is not valid: it holds a NUL byte");
  if (result.IsError()) {
    const std::string reason =
        handler.problem.empty() ? rapidjson::GetParseError_En(result.Code()) : handler.problem;
    throw engine::FormatError("the MD5 manifest is not valid: " + reason + " (at byte " +
                              std::to_string(result.Offset()) + ")");
  }
  return handler.manifest;
}

}  // namespace

JsonText WriteRecord(const FileMd5Path& record) {
  Buffer buffer;
  PrettyWriter writer(buffer);
  WriteRecordTo(writer, record);
  return JsonText(std::move(buffer));
}

// The buffer grows as the text does: large buffers grow by remapping their
// pages, not by copying them, so no estimate of the length is worth a pass
// over the records.
JsonText WriteManifest(const MD5InfoData& manifest, bool pretty) {
  Buffer buffer;
  if (pretty) {
    PrettyWriter writer(buffer);
    WriteManifestTo(writer, manifest);
  } else {
    CompactWriter writer(buffer);
    WriteManifestTo(writer, manifest);
  }
  return JsonText(std::move(buffer));
}

std::shared_ptr<MD5InfoData> ReadManifest(const ByteSource& source) {
  TextSource text(source);
  text.Check();
  if (text.empty()) return nullptr;
  return Parse(text);
}

}  // namespace MD5Json
