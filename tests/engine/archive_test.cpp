#include "engine/archive.h"

#include <gmock/gmock.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "archive_builder.h"
#include "engine/bytes.h"
#include "engine/components.h"
#include "engine/frame_loop.h"
#include "engine/player.h"
#include "player_fixture.h"

namespace {

using halvo::testing::ArchiveBuilder;
using ::testing::HasSubstr;

engine::Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::string& path, const engine::Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

engine::Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Bytes that deflate cannot make smaller.
engine::Bytes noise(std::size_t size) {
  engine::Bytes bytes(size);
  std::uint32_t state = 7;
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  return bytes;
}

engine::Bytes raw_deflate(std::string_view text) {
  engine::Bytes out(compressBound(static_cast<uLong>(text.size())) + 16);
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::uint32_t crc_of(std::string_view text) {
  return static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// A zip written byte by byte, so that tests can make layouts and headers
// that no zip tool writes.
class RawZip {
 public:
  enum class Descriptor { None, Signed, Unsigned, SignedZip64 };
  // What one header says about an entry.
  struct Header {
    std::string name;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressed = 0;
    std::uint32_t size = 0;
    engine::Bytes extra;
  };
  struct Entry {
    Header central;
    Header local;
    engine::Bytes data;  // as it lies in the file
    Descriptor descriptor = Descriptor::None;
    Header described;  // what the descriptor says
    std::uint32_t offset = 0;
  };

  static Entry stored(const std::string& name, std::string_view text) {
    Header header{name, 0, 0, crc_of(text), static_cast<std::uint32_t>(text.size()),
                  static_cast<std::uint32_t>(text.size()), {}};
    return {header, header, bytes_of(text)};
  }
  static Entry deflated(const std::string& name, std::string_view text) {
    Entry entry = stored(name, text);
    entry.data = raw_deflate(text);
    entry.central.method = entry.local.method = 8;
    entry.central.compressed = entry.local.compressed = static_cast<std::uint32_t>(entry.data.size());
    return entry;
  }
  // As a writer that streams makes it: what it did not know yet is zero in
  // the local header, and follows the data in a descriptor.
  static Entry streamed(const std::string& name, std::string_view text, Descriptor descriptor) {
    Entry entry = deflated(name, text);
    entry.central.flags = entry.local.flags = 8;
    entry.local.crc = entry.local.compressed = entry.local.size = 0;
    entry.descriptor = descriptor;
    entry.described = entry.central;
    if (descriptor == Descriptor::SignedZip64) {
      entry.local.compressed = entry.local.size = 0xFFFFFFFF;
      entry.local.extra = {1, 0, 16, 0};
      entry.local.extra.resize(20, 0);
    }
    return entry;
  }

  // Appends a local header, the data and its descriptor; returns the header's offset.
  std::uint32_t add(Entry entry) {
    entry.offset = static_cast<std::uint32_t>(bytes_.size());
    header(0x04034b50, entry.local, false, 0);
    bytes_.insert(bytes_.end(), entry.data.begin(), entry.data.end());
    if (entry.descriptor != Descriptor::None) {
      if (entry.descriptor != Descriptor::Unsigned) u32(0x08074b50);
      u32(entry.described.crc);
      const bool wide = entry.descriptor == Descriptor::SignedZip64;
      for (std::uint32_t value : {entry.described.compressed, entry.described.size}) {
        u32(value);
        if (wide) u32(0);
      }
    }
    entries_.push_back(entry);
    return entry.offset;
  }
  std::uint32_t add(const std::string& name, std::string_view data) { return add(stored(name, data)); }
  // A directory entry for bytes that already are in the file.
  void alias(const std::string& name, std::string_view data, std::uint32_t offset) {
    Entry entry = stored(name, data);
    entry.offset = offset;
    entries_.push_back(entry);
  }
  engine::Bytes finish() {
    engine::Bytes out = bytes_;
    std::swap(out, bytes_);
    auto directory_offset = static_cast<std::uint32_t>(bytes_.size());
    for (const Entry& entry : entries_) header(0x02014b50, entry.central, true, entry.offset);
    auto directory_size = static_cast<std::uint32_t>(bytes_.size() - directory_offset);
    u32(0x06054b50), u16(0), u16(0), u16(entries_.size()), u16(entries_.size());
    u32(directory_size), u32(directory_offset), u16(0);
    std::swap(out, bytes_);
    return out;
  }
  // Local header bytes of an entry, to embed inside another entry's data.
  static std::string local_header_bytes(const std::string& name, std::string_view data) {
    RawZip scratch;
    scratch.header(0x04034b50, stored(name, data).local, false, 0);
    return std::string(scratch.bytes_.begin(), scratch.bytes_.end());
  }

 private:
  void u16(std::size_t value) {
    for (int i = 0; i < 2; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void u32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void header(std::uint32_t signature, const Header& header, bool central, std::uint32_t offset) {
    u32(signature);
    if (central) u16(20);
    u16(20), u16(header.flags), u16(header.method), u16(0), u16(0x21);
    u32(header.crc), u32(header.compressed), u32(header.size);
    u16(header.name.size()), u16(header.extra.size());
    if (central) u16(0), u16(0), u16(0), u32(0), u32(offset);
    bytes_.insert(bytes_.end(), header.name.begin(), header.name.end());
    bytes_.insert(bytes_.end(), header.extra.begin(), header.extra.end());
  }

  engine::Bytes bytes_;
  std::vector<Entry> entries_;
};

constexpr const char* kOneTextIndex = R"({"format": 1, "assets": [{"name": "a", "kind": "text", "entry": "a.txt"}]})";

constexpr const char* kScreen = R"({"name": "root", "children": [{"name": "UIRoot",
    "components": [{"type": "Canvas"}], "rect": {"width": 800, "height": 600}}]})";

class ArchiveTest : public halvo::testing::PlayerTest {
 protected:
  std::string path(const std::string& name) const { return packaged_folder() + "/" + name; }
  std::string standard_archive() const {
    return ArchiveBuilder()
        .text("alltext", "help")
        .texture("bg", 16, 8)
        .sprite("openappbg", 32, 16, {0, 0, 16, 16}, {0.25f, 0.75f})
        .sprite("whole", 4, 2)
        .template_object("updating01Prefab", kScreen)
        .write(path("a.ab"));
  }
  std::string open_error(const std::string& file) {
    try {
      engine::AssetArchive::open_or_throw(file);
    } catch (const engine::Error& error) {
      return error.what();
    }
    return "opened";
  }
};

TEST_F(ArchiveTest, LoadsEveryKindByExactNameAndKeepsWhatItLoaded) {
  auto archive = engine::AssetArchive::open(standard_archive());
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->entries().size(), 5u);

  auto text = std::dynamic_pointer_cast<engine::TextAsset>(archive->load("alltext"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "help");
  auto texture = std::dynamic_pointer_cast<engine::Texture2D>(archive->load("bg"));
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->width(), 16);
  EXPECT_EQ(texture->height(), 8);
  auto sprite = std::dynamic_pointer_cast<engine::Sprite>(archive->load("openappbg"));
  ASSERT_NE(sprite, nullptr);
  EXPECT_EQ(sprite->printed_form(), "openappbg (Sprite)");
  EXPECT_EQ(sprite->rect(), (engine::Rect{0, 0, 16, 16}));
  EXPECT_EQ(sprite->pivot(), glm::vec2(0.25f, 0.75f));
  EXPECT_EQ(sprite->texture()->width(), 32);
  auto whole = std::dynamic_pointer_cast<engine::Sprite>(archive->load("whole"));
  EXPECT_EQ(whole->rect(), (engine::Rect{0, 0, 4, 2}));
  auto screen = std::dynamic_pointer_cast<engine::GameObject>(archive->load("updating01Prefab"));
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->name(), "updating01Prefab");
  EXPECT_FALSE(screen->live());
  ASSERT_NE(screen->find_child("UIRoot"), nullptr);
  EXPECT_NE(screen->find_child("UIRoot")->get_component<engine::Canvas>(), nullptr);

  EXPECT_EQ(archive->load("alltext"), text);
  EXPECT_EQ(archive->load("AllText"), nullptr);
  EXPECT_EQ(archive->load("nothing"), nullptr);
}

TEST_F(ArchiveTest, AsynchronousOpenAndLoadEndOnTheMainThreadInALaterFrame) {
  std::string file = standard_archive();
  engine::Task<std::shared_ptr<engine::AssetArchive>> opening = engine::AssetArchive::open_async(file);
  EXPECT_FALSE(opening.done());
  ASSERT_TRUE(halvo::testing::run_with_workers(player(), [&] { return opening.done(); }));
  std::shared_ptr<engine::AssetArchive> archive = opening.result();
  ASSERT_NE(archive, nullptr);

  engine::Task<std::shared_ptr<engine::Object>> loading = archive->load_async("openappbg");
  EXPECT_FALSE(loading.done());
  ASSERT_TRUE(halvo::testing::run_with_workers(player(), [&] { return loading.done(); }));
  std::shared_ptr<engine::Object> sprite = loading.result();
  ASSERT_NE(sprite, nullptr);
  EXPECT_EQ(archive->load("openappbg"), sprite);

  engine::Task<std::shared_ptr<engine::Object>> absent = archive->load_async("absent");
  ASSERT_TRUE(absent.done());
  EXPECT_EQ(absent.result(), nullptr);
  engine::Task<std::shared_ptr<engine::AssetArchive>> missing = engine::AssetArchive::open_async(path("none.ab"));
  ASSERT_TRUE(halvo::testing::run_with_workers(player(), [&] { return missing.done(); }));
  EXPECT_EQ(missing.result(), nullptr);
}

TEST_F(ArchiveTest, ASecondOpenOfOneFileIsAnIndependentArchive) {
  std::string file = standard_archive();
  auto first = engine::AssetArchive::open(file);
  auto second = engine::AssetArchive::open(file);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first->load("alltext"), second->load("alltext"));
}

TEST_F(ArchiveTest, FilesThatAreNoValidArchiveOpenAsNothingWithAClearReason) {
  std::string good = standard_archive();
  engine::Bytes bytes = read_file(good);
  write_file(path("truncated.ab"), engine::Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2));
  write_file(path("empty.ab"), {});
  engine::Bytes appended = bytes;
  appended.insert(appended.end(), {'m', 'o', 'r', 'e'});
  write_file(path("appended.ab"), appended);
  packaged().write("text.ab", "just some text, not a zip at all");
  ArchiveBuilder().text("a", "x").index(std::nullopt).write(path("no-index.ab"));
  ArchiveBuilder().text("a", "x").index("{\"format\": 1, \"assets\": [").write(path("broken-index.ab"));
  ArchiveBuilder().text("a", "x").index(R"({"format": 2, "assets": []})").write(path("future.ab"));
  ArchiveBuilder().text("a", "x").index(R"({"assets": []})").write(path("unversioned.ab"));
  ArchiveBuilder()
      .text("a", "x")
      .index(R"({"format": 1, "assets": [{"name": "a", "kind": "text", "entry": "a.txt"},
                                          {"name": "a", "kind": "text", "entry": "a.txt"}]})")
      .write(path("twice.ab"));
  ArchiveBuilder()
      .text("a", "x")
      .index(R"({"format": 1, "assets": [{"name": "a", "kind": "sound", "entry": "a.txt"}]})")
      .write(path("kind.ab"));
  ArchiveBuilder()
      .text("a", "x")
      .index(R"({"format": 1, "assets": [{"name": "a", "kind": "text", "entry": "a.txt", "pivot": [0, 0]}]})")
      .write(path("text-pivot.ab"));
  ArchiveBuilder()
      .text("a", "x")
      .index(R"({"format": 1, "assets": [{"name": "a", "kind": "sprite", "entry": "a.txt", "rect": [0, 0, -1, 2]}]})")
      .write(path("rect.ab"));
  ArchiveBuilder().text("a", "x").missing_entry("ghost", engine::AssetKind::Text).write(path("ghost.ab"));

  const std::pair<const char*, const char*> cases[] = {
      {"none.ab", "No such file"},
      {"truncated.ab", "no valid zip file"},
      {"empty.ab", "no valid zip file"},
      {"appended.ab", "no valid zip file: no end of central directory record"},
      {"text.ab", "no valid zip file"},
      {"no-index.ab", "entry \"index.json\" is missing"},
      {"broken-index.ab", "index.json: not valid JSON"},
      {"future.ab", "format 2 is not supported"},
      {"unversioned.ab", "needs an integer \"format\""},
      {"twice.ab", "names the asset \"a\" twice"},
      {"kind.ab", "unknown kind \"sound\""},
      {"text-pivot.ab", "unexpected key \"pivot\""},
      {"rect.ab", "positive width and height"},
      {"ghost.ab", "the asset \"ghost\" names the missing entry \"ghost.missing\""},
  };
  for (const auto& [name, reason] : cases) {
    EXPECT_EQ(engine::AssetArchive::open(path(name)), nullptr) << name;
    EXPECT_THAT(open_error(path(name)), HasSubstr(reason)) << name;
  }
}

TEST_F(ArchiveTest, CraftedZipsAreRefusedAtOpen) {
  auto with = [](RawZip::Entry entry, const std::function<void(RawZip::Entry&)>& change) {
    change(entry);
    return entry;
  };
  auto both = [](const std::function<void(RawZip::Header&)>& change) {
    return [change](RawZip::Entry& entry) {
      change(entry.central);
      change(entry.local);
    };
  };
  const RawZip::Entry good = RawZip::stored("a.txt", "good");
  struct Case {
    const char* name;
    std::vector<RawZip::Entry> entries;
    const char* reason;
  };
  const Case cases[] = {
      {"bzip2", {with(good, both([](RawZip::Header& h) { h.method = 12; }))},
       "\"a.txt\" is compressed with bzip2; only stored and deflated entries are supported"},
      {"encrypted", {with(good, both([](RawZip::Header& h) { h.flags = 1; }))}, "\"a.txt\" is encrypted"},
      {"twice", {good, good}, "\"a.txt\" is listed twice"},
      {"zip64", {with(good, both([](RawZip::Header& h) { h.size = h.compressed = 0xFFFFFFFF; }))},
       "zip64 archives are not supported"},
      {"huge", {with(RawZip::deflated("a.txt", "tiny"), both([](RawZip::Header& h) { h.size = 300u << 20; }))},
       "the entry \"a.txt\" claims more bytes than allowed"},
  };
  for (const Case& c : cases) {
    RawZip zip;
    zip.add("index.json", kOneTextIndex);
    for (const RawZip::Entry& entry : c.entries) zip.add(entry);
    write_file(path(c.name), zip.finish());
    EXPECT_THAT(open_error(path(c.name)), HasSubstr(c.reason)) << c.name;
  }

  RawZip huge_index;
  huge_index.add(with(RawZip::deflated("index.json", kOneTextIndex), both([](RawZip::Header& h) { h.size = 17u << 20; })));
  write_file(path("huge-index.ab"), huge_index.finish());
  EXPECT_THAT(open_error(path("huge-index.ab")), HasSubstr("\"index.json\" claims 17825792 bytes, more than allowed"));

  // A Unicode path field names the entry otherwise for readers that heed it
  // (libzip does), so the index's entry would mean two different bytes.
  RawZip renamed;
  renamed.add("index.json", kOneTextIndex);
  RawZip::Entry unicode_path = good;
  const std::string other = "b.txt";
  engine::Bytes& field = unicode_path.central.extra;
  field = {0x75, 0x70, static_cast<std::uint8_t>(5 + other.size()), 0, 1};
  for (int shift : {0, 8, 16, 24}) field.push_back(static_cast<std::uint8_t>(crc_of("a.txt") >> shift));
  field.insert(field.end(), other.begin(), other.end());
  renamed.add(unicode_path);
  write_file(path("renamed.ab"), renamed.finish());
  EXPECT_THAT(open_error(path("renamed.ab")), HasSubstr("no valid zip file: libzip reads the entry \"a.txt\" otherwise"));

  // An entry whose bytes hold a second entry's header and data: both are listed.
  RawZip overlap;
  std::string inner = RawZip::local_header_bytes("b.txt", "inner");
  overlap.add("index.json", kOneTextIndex);
  std::uint32_t outer = overlap.add("a.txt", inner + "inner");
  overlap.alias("b.txt", "inner", outer + 30 + 5);
  write_file(path("overlap.ab"), overlap.finish());
  EXPECT_THAT(open_error(path("overlap.ab")), HasSubstr("entries overlap each other"));
}

TEST_F(ArchiveTest, AnIndexIsReadWhateverTheOrderOfItsKeysAndTheEscapesOfItsTexts) {
  // Strings are unescaped in place, each behind where it is read from.
  const std::vector<engine::ArchiveEntry> entries = engine::parse_archive_index(R"({
      "assets": [
        {"entry": "sheet.png", "pivot": [0, 1], "kind": "sprite", "rect": [1, 2, 3, 4], "name": "icon\u00e9\"\\"},
        {"kind": "text", "name": "a", "entry": "a\/b.txt", "name": "ignored", "kind": 5},
        {"name": "\ud83d\ude00", "kind": "texture", "entry": "e\n.png"}],
      "format": 1})");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "icon\xC3\xA9\"\\");
  EXPECT_EQ(entries[0].kind, engine::AssetKind::Sprite);
  EXPECT_EQ(entries[0].entry, "sheet.png");
  EXPECT_EQ(entries[0].rect, (engine::Rect{1, 2, 3, 4}));
  EXPECT_EQ(entries[0].pivot, glm::vec2(0, 1));
  // The first of a key counts.
  EXPECT_EQ(entries[1].name, "a");
  EXPECT_EQ(entries[1].kind, engine::AssetKind::Text);
  EXPECT_EQ(entries[1].entry, "a/b.txt");
  EXPECT_EQ(entries[2].name, "\xF0\x9F\x98\x80");
  EXPECT_EQ(entries[2].entry, "e\n.png");
}

TEST_F(ArchiveTest, AnIndexIsRefusedForItsFirstFault) {
  const std::string asset = R"({"name": "a", "kind": "text", "entry": "a.txt"})";
  auto index = [](const std::string& assets, const std::string& more = "") {
    return R"({"format": 1, "assets": [)" + assets + "]" + more + "}";
  };
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "[";
  const std::pair<std::string, std::string> cases[] = {
      // The syntax first, also after a fault of an asset.
      {index(R"({"name": 5})") + "x", "not valid JSON at offset"},
      {"[1]", "must be a JSON object"},
      {R"({"assets": [], "format": 1.0})", "needs an integer \"format\""},
      {R"({"assets": [{"bad": 1}], "format": 3})", "format 3 is not supported (expected 1)"},
      {R"({"format": 1, "assets": {}})", "needs an array \"assets\""},
      {index(R"({"bad": 1})", R"(, "extra": [1, {"x": 2}])"), "has the unexpected key \"extra\""},
      // Then the assets in order: a name given twice before a later fault.
      {index(asset + "," + asset + ", 7"), "names the asset \"a\" twice"},
      {index(asset + ", 7," + asset), "asset 1 must be an object"},
      {index(R"({"kind": "text", "entry": "a"})"), "asset 0 needs a non-empty text \"name\""},
      {index(R"({"name": "", "kind": "text", "entry": "a"})"), "asset 0 needs a non-empty text \"name\""},
      {index(R"({"entry": "a", "name": "s", "kind": "sound"})"), "asset \"s\" has the unknown kind \"sound\""},
      {index(R"({"name": "t", "kind": "text", "entry": ["a"]})"), "asset \"t\" needs a non-empty text \"entry\""},
      {index(R"({"name": "t", "kind": "text", "entry": "a", "rect": [0, 0, 1, 1]})"),
       "asset \"t\" has the unexpected key \"rect\""},
      {index(R"({"name": "s", "kind": "sprite", "entry": "a", "extra": {"deep": [[1]]}, "rect": [0]})"),
       "asset \"s\" has the unexpected key \"extra\""},
      {index(R"({"name": "s", "kind": "sprite", "entry": "a", "rect": [0, 0, [1], 1]})"),
       "asset \"s\" \"rect\" must be an array of 4 numbers"},
      {index(R"({"pivot": "middle", "name": "s", "kind": "sprite", "entry": "a"})"),
       "asset \"s\" \"pivot\" must be an array of 2 numbers"},
      {index(R"({"name": "s", "kind": "sprite", "entry": "a", "rect": [0, 0, 0, 1]})"),
       "asset \"s\" needs a rect at x, y >= 0 with a positive width and height"},
      // Nesting deeper than any index has stops the parse, however deep it goes.
      {index(R"({"name": "t", "kind": "text", "entry": "a", "x": )" + deep), "nests arrays or objects more than 32"},
  };
  for (const auto& [text, reason] : cases) {
    try {
      engine::parse_archive_index(text);
      ADD_FAILURE() << "accepted: " << text.substr(0, 200);
    } catch (const engine::FormatError& error) {
      EXPECT_THAT(error.what(), HasSubstr("index.json: " + reason)) << text.substr(0, 200);
    }
  }
}

TEST_F(ArchiveTest, ALargeDirectoryAndALongCommentAreReadThroughTheOneReadOfTheOpen) {
  // 3,000 entries take more than the 64 KiB of the file's end that the open
  // reads first, and a comment of nearly the most a zip allows leaves the
  // end record far from the directory.
  std::vector<engine::ArchiveEntry> assets;
  RawZip zip;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "texts/number" + std::to_string(i);
    assets.push_back({name, engine::AssetKind::Text, name + ".txt"});
  }
  zip.add("index.json", engine::write_archive_index(assets));
  for (const engine::ArchiveEntry& asset : assets) zip.add(asset.entry, asset.name);
  engine::Bytes bytes = zip.finish();
  const std::uint16_t comment = 65000;
  bytes[bytes.size() - 2] = static_cast<std::uint8_t>(comment & 0xFF);
  bytes[bytes.size() - 1] = static_cast<std::uint8_t>(comment >> 8);
  bytes.resize(bytes.size() + comment, 'c');
  write_file(path("large.ab"), bytes);

  auto archive = engine::AssetArchive::open(path("large.ab"));
  ASSERT_NE(archive, nullptr) << open_error(path("large.ab"));
  for (const char* name : {"texts/number0", "texts/number1500", "texts/number2999"}) {
    EXPECT_EQ(std::dynamic_pointer_cast<engine::TextAsset>(archive->load(name))->text(), name);
  }
}

TEST_F(ArchiveTest, AnEntryThatDisagreesWithItsDirectoryFailsItsLoad) {
  auto with = [](RawZip::Entry entry, const std::function<void(RawZip::Entry&)>& change) {
    change(entry);
    return entry;
  };
  const std::string text = "good and long enough to deflate, good and long enough to deflate";
  auto claims = [](std::uint32_t size) {
    return [size](RawZip::Entry& entry) { entry.central.size = entry.local.size = size; };
  };
  struct Case {
    RawZip::Entry entry;
    const char* reason;
  };
  const Case cases[] = {
      {with(RawZip::stored("a.txt", text), [](RawZip::Entry& e) { e.local.name = "x.txt"; }),
       "disagrees with the central directory on its name"},
      {with(RawZip::deflated("a.txt", text), [](RawZip::Entry& e) { e.local.method = 0; }),
       "disagrees with the central directory on its compression method"},
      {with(RawZip::stored("a.txt", text), [](RawZip::Entry& e) { e.local.size = e.local.compressed = 5; }),
       "disagrees with the central directory on its sizes"},
      {with(RawZip::stored("a.txt", text), [](RawZip::Entry& e) { e.central.crc = e.local.crc ^= 1; }),
       "fails its CRC check"},
      {with(RawZip::deflated("a.txt", text), claims(4)), "holds more bytes than its directory claims"},
      {with(RawZip::deflated("a.txt", text), claims(static_cast<std::uint32_t>(text.size()) + 1)),
       "does not hold the size its directory claims"},
      {with(RawZip::streamed("a.txt", text, RawZip::Descriptor::Signed), [](RawZip::Entry& e) { e.local.crc = 7; }),
       "disagrees with the central directory on its CRC"},
      {with(RawZip::streamed("a.txt", text, RawZip::Descriptor::Signed),
            [](RawZip::Entry& e) { e.described.crc ^= 1; }),
       "data descriptor that differs from the central directory or is missing"},
  };
  int row = 0;
  for (const Case& c : cases) {
    RawZip zip;
    zip.add("index.json", kOneTextIndex);
    zip.add(c.entry);
    const std::string file = path("row" + std::to_string(row++) + ".ab");
    write_file(file, zip.finish());
    auto archive = engine::AssetArchive::open(file);
    ASSERT_NE(archive, nullptr) << c.reason;
    try {
      archive->load("a");
      ADD_FAILURE() << "loaded despite: " << c.reason;
    } catch (const engine::FormatError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.reason));
    }
  }
}

TEST_F(ArchiveTest, EntriesOfEverySizeReadBackThroughTheirChecks) {
  // Sizes around each step of the CRC's folding (16, 64 and 256 bytes), with
  // CRCs computed by zlib; stored and deflated.
  const std::size_t sizes[] = {0, 1, 15, 16, 17, 63, 64, 65, 255, 256, 257, 1000, 4099, 100003};
  const engine::Bytes random = noise(100003);
  std::vector<engine::ArchiveEntry> assets;
  std::vector<RawZip::Entry> entries;
  std::map<std::string, std::size_t> expected;
  for (std::size_t size : sizes) {
    const std::string_view data(reinterpret_cast<const char*>(random.data()), size);
    for (bool deflated : {false, true}) {
      const std::string name = (deflated ? "deflated" : "stored") + std::to_string(size);
      assets.push_back({name, engine::AssetKind::Text, name + ".bin"});
      expected[name] = size;
      entries.push_back(deflated ? RawZip::deflated(name + ".bin", data) : RawZip::stored(name + ".bin", data));
    }
  }
  RawZip zip;
  zip.add("index.json", engine::write_archive_index(assets));
  for (const RawZip::Entry& entry : entries) zip.add(entry);
  write_file(path("sizes.ab"), zip.finish());
  auto archive = engine::AssetArchive::open(path("sizes.ab"));
  ASSERT_NE(archive, nullptr) << open_error(path("sizes.ab"));
  for (const auto& [name, size] : expected) {
    const engine::Bytes& bytes = std::dynamic_pointer_cast<engine::TextAsset>(archive->load(name))->bytes();
    EXPECT_EQ(bytes, engine::Bytes(random.begin(), random.begin() + static_cast<std::ptrdiff_t>(size))) << name;
  }
}

TEST_F(ArchiveTest, ZipsWrittenByAStreamingWriterLoad) {
  // What zip writes to a pipe: sizes and CRC in a data descriptor after the
  // data, with or without its signature, and zip64 sizes when its input
  // came from a pipe too.
  const std::string text = "streamed, so its sizes come after it; streamed, so its sizes come after it";
  for (auto form : {RawZip::Descriptor::Signed, RawZip::Descriptor::Unsigned, RawZip::Descriptor::SignedZip64}) {
    RawZip zip;
    zip.add(RawZip::streamed("index.json", kOneTextIndex, form));
    zip.add(RawZip::streamed("a.txt", text, form));
    const std::string file = path("streamed" + std::to_string(static_cast<int>(form)) + ".ab");
    write_file(file, zip.finish());
    auto archive = engine::AssetArchive::open(file);
    ASSERT_NE(archive, nullptr) << open_error(file);
    EXPECT_EQ(std::dynamic_pointer_cast<engine::TextAsset>(archive->load("a"))->text(), text);
  }
}

TEST_F(ArchiveTest, DamagedDataIsRefusedWhenItsAssetLoadsAndTheRestStaysUsable) {
  std::string index = R"({"format": 1, "assets": [{"name": "a", "kind": "text", "entry": "a.txt"},
                                                   {"name": "b", "kind": "text", "entry": "b.txt"}]})";
  RawZip zip;
  zip.add("index.json", index);
  zip.add("a.txt", "good");
  zip.add("b.txt", "bad!");
  engine::Bytes bytes = zip.finish();
  // Flip one byte of b's data: its CRC no longer matches.
  auto at = std::search(bytes.begin(), bytes.end(), std::begin("bad!"), std::end("bad!") - 1);
  *at = 'B';
  write_file(path("crc.ab"), bytes);
  ArchiveBuilder()
      .raw("png", engine::AssetKind::Texture, {0x89, 'P', 'N', 'G', 1, 2, 3})
      .raw("template", engine::AssetKind::Template, {'{', '}'})
      .raw("two", engine::AssetKind::Template, {'[', '{', '"', 'n', 'a', 'm', 'e', '"', ':', '"', 'a', '"', '}', ',',
                                                 '{', '"', 'n', 'a', 'm', 'e', '"', ':', '"', 'b', '"', '}', ']'})
      .text("fine", "ok")
      .write(path("corrupt.ab"));

  auto crc = engine::AssetArchive::open(path("crc.ab"));
  ASSERT_NE(crc, nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<engine::TextAsset>(crc->load("a"))->text(), "good");
  try {
    crc->load("b");
    ADD_FAILURE() << "damaged data loaded";
  } catch (const engine::FormatError& error) {
    EXPECT_THAT(error.what(), HasSubstr("entry \"b.txt\""));
  }

  auto corrupt = engine::AssetArchive::open(path("corrupt.ab"));
  ASSERT_NE(corrupt, nullptr);
  for (const char* name : {"png", "template", "two"}) {
    EXPECT_THROW(corrupt->load(name), engine::FormatError) << name;
  }
  engine::Task<std::shared_ptr<engine::Object>> failing = corrupt->load_async("png");
  ASSERT_TRUE(halvo::testing::run_with_workers(player(), [&] { return failing.done(); }));
  EXPECT_THROW(failing.result(), engine::FormatError);
  EXPECT_NE(corrupt->load("fine"), nullptr);
}

TEST_F(ArchiveTest, ARefusedArchiveIsReportedWithTheFileAndTheReason) {
  packaged().write("text.ab", "just some text, not a zip at all");
  ArchiveBuilder().text("a", "x").index(R"({"format": 1, "assets": [], "extra": 1})").write(path("key.ab"));
  std::vector<std::string> delivered;
  player().log().subscribe([&](const std::string& text, const std::string&, engine::LogLevel level) {
    if (level == engine::LogLevel::Warning) delivered.push_back(text);
  });
  const std::string garbage_reason =
      "cannot open the asset archive " + path("text.ab") + ": no valid zip file: no end of central directory record";
  const std::string key_reason =
      "cannot open the asset archive " + path("key.ab") + ": index.json: has the unexpected key \"extra\"";

  EXPECT_EQ(engine::AssetArchive::open(path("text.ab")), nullptr);
  auto opening = engine::AssetArchive::open_async(path("key.ab"));
  ASSERT_TRUE(halvo::testing::run_with_workers(player(), [&] { return opening.done(); }));
  EXPECT_EQ(opening.result(), nullptr);
  // Nothing was there to refuse, and nothing was refused.
  EXPECT_EQ(engine::AssetArchive::open(path("none.ab")), nullptr);
  auto missing = engine::AssetArchive::open_async(path("none.ab"));
  ASSERT_TRUE(halvo::testing::run_with_workers(player(), [&] { return missing.done(); }));
  EXPECT_NE(engine::AssetArchive::open(standard_archive()), nullptr);

  ASSERT_EQ(log_lines().size(), 2u);
  EXPECT_EQ(log_lines()[0].level, engine::LogLevel::Warning);
  EXPECT_EQ(log_lines()[0].text, garbage_reason);
  // The asynchronous open reports on the main thread, where the log event sees it.
  EXPECT_THAT(delivered, ::testing::ElementsAre(garbage_reason, key_reason));
}

TEST_F(ArchiveTest, EntriesAreReadIntoABufferOfTheirOwnSize) {
  // Compressible text is deflated, noise is stored: both paths.
  std::string growing;
  while (growing.size() < 300 * 1024) growing += "line " + std::to_string(growing.size()) + " of the help text\n";
  const std::string words = growing;
  const engine::Bytes random = noise(300 * 1024);
  const std::string noisy(random.begin(), random.end());
  const std::string file = ArchiveBuilder().text("words", words).text("noise", noisy).write(path("big.ab"));
  auto archive = engine::AssetArchive::open(file);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, content] : {std::pair{"words", &words}, std::pair{"noise", &noisy}}) {
    auto text = std::dynamic_pointer_cast<engine::TextAsset>(archive->load(name));
    ASSERT_NE(text, nullptr) << name;
    EXPECT_EQ(text->text(), *content) << name;
    EXPECT_EQ(text->bytes().capacity(), content->size()) << name;
  }
}

TEST_F(ArchiveTest, LoadsOnSeveralThreadsAtOnceEachReadTheirOwnEntry) {
  // One archive, loads on every worker and the main thread together; stored
  // and deflated entries large enough for their reads to overlap.
  ArchiveBuilder builder;
  std::map<std::string, std::string> texts;
  for (int i = 0; i < 12; ++i) {
    const engine::Bytes random = noise(200 * 1024 + static_cast<std::size_t>(i));
    std::string text(random.begin(), random.end());
    if (i % 2 == 0) {
      text.clear();
      while (text.size() < 400 * 1024) text += "entry " + std::to_string(i) + " line " + std::to_string(text.size()) + "\n";
    }
    const std::string name = "text" + std::to_string(i);
    builder.text(name, text);
    texts[name] = text;
  }
  auto archive = engine::AssetArchive::open(builder.write(path("many.ab")));
  ASSERT_NE(archive, nullptr);
  std::vector<engine::Task<std::shared_ptr<engine::Object>>> loads;
  for (const auto& [name, text] : texts) {
    if (name != "text0" && name != "text1") loads.push_back(archive->load_async(name));
  }
  for (const char* name : {"text0", "text1"}) {
    EXPECT_EQ(std::dynamic_pointer_cast<engine::TextAsset>(archive->load(name))->text(), texts[name]) << name;
  }
  ASSERT_TRUE(halvo::testing::run_with_workers(player(), [&] {
    return std::all_of(loads.begin(), loads.end(), [](const auto& load) { return load.done(); });
  }));
  for (auto& load : loads) {
    auto text = std::dynamic_pointer_cast<engine::TextAsset>(load.result());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), texts[text->name()]) << text->name();
  }
}

TEST_F(ArchiveTest, UnloadingReleasesOnceAndDestroysLoadedObjectsOnlyWhenAsked) {
  std::string file = standard_archive();
  for (bool with_objects : {false, true}) {
    auto archive = engine::AssetArchive::open(file);
    std::shared_ptr<engine::Object> text = archive->load("alltext");
    std::shared_ptr<engine::Object> screen = archive->load("updating01Prefab");
    engine::Task<void> unloading = archive->unload_async(with_objects);
    EXPECT_TRUE(archive->released());
    EXPECT_THROW(archive->load("alltext"), engine::Error);
    engine::Task<void> again = archive->unload_async(with_objects);
    EXPECT_TRUE(again.done());
    ASSERT_TRUE(halvo::testing::run_with_workers(player(), [&] { return unloading.done(); }));
    unloading.result();
    EXPECT_EQ(text->destroyed(), with_objects);
    EXPECT_EQ(screen->destroyed(), with_objects);
  }
}

TEST_F(ArchiveTest, ALoadInFlightWhenTheArchiveIsReleasedFails) {
  auto archive = engine::AssetArchive::open(standard_archive());
  engine::Task<std::shared_ptr<engine::Object>> loading = archive->load_async("bg");
  engine::start(archive->unload_async(true));
  ASSERT_TRUE(halvo::testing::run_with_workers(player(), [&] { return loading.done(); }));
  EXPECT_THROW(loading.result(), engine::Error);
}

}  // namespace

namespace {

class PackArchiveTest : public ArchiveTest {
 protected:
  std::string source() const { return packaged_folder() + "/src"; }
  // A PNG, noise that does not shrink and text that does; by entry.
  std::map<std::string, engine::Bytes> mixed_folder() const {
    std::map<std::string, engine::Bytes> files;
    files["openappbg.png"] = halvo::testing::make_png(64, 32);
    files["noise.bin"] = noise(64 * 1024);
    std::string words;
    while (words.size() < 64 * 1024) words += "the same words again and again ";
    files["help/alltext.txt"] = bytes_of(words);
    for (const auto& [name, bytes] : files) {
      packaged().write("src/" + name, std::string(bytes.begin(), bytes.end()));
    }
    return files;
  }
  std::string pack_error() {
    std::vector<std::string> notes;
    try {
      engine::pack_archive_folder(source(), path("out.ab"), notes);
    } catch (const engine::Error& error) {
      return error.what();
    }
    return "packed";
  }
};

TEST_F(PackArchiveTest, AFolderWithoutAnIndexBecomesAnArchiveOfEveryFile) {
  packaged().write("src/alltext.txt", "help");
  packaged().write("src/screens/updating01prefab.json", kScreen);
  write_file(source() + "/openappbg.png", halvo::testing::make_png(4, 2));
  packaged().write("src/.hidden", "x");
  std::vector<std::string> notes;
  engine::PackedArchive packed = engine::pack_archive_folder(source(), path("out.ab"), notes);
  EXPECT_EQ(packed.assets.size(), 3u);
  EXPECT_EQ(packed.entries, 4u);
  EXPECT_EQ(packed.bytes_out, std::filesystem::file_size(path("out.ab")));
  EXPECT_THAT(notes, ::testing::ElementsAre("left out the hidden file .hidden"));

  auto archive = engine::AssetArchive::open(path("out.ab"));
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<engine::TextAsset>(archive->load("alltext"))->text(), "help");
  auto sprite = std::dynamic_pointer_cast<engine::Sprite>(archive->load("openappbg"));
  ASSERT_NE(sprite, nullptr);
  EXPECT_EQ(sprite->rect(), (engine::Rect{0, 0, 4, 2}));
  EXPECT_NE(std::dynamic_pointer_cast<engine::GameObject>(archive->load("screens/updating01prefab")), nullptr);
}

TEST_F(PackArchiveTest, AnExistingIndexIsCheckedAndOnlyWhatItNamesIsPacked) {
  packaged().write("src/a.txt", "x");
  packaged().write("src/extra.txt", "y");
  write_file(source() + "/sheet.png", halvo::testing::make_png(8, 8));
  packaged().write("src/index.json", R"({"format": 1, "assets": [
      {"name": "a", "kind": "text", "entry": "a.txt"},
      {"name": "Icon", "kind": "sprite", "entry": "sheet.png", "rect": [0, 0, 4, 4], "pivot": [0, 0]},
      {"name": "sheet", "kind": "texture", "entry": "sheet.png"}]})");
  std::vector<std::string> notes;
  engine::pack_archive_folder(source(), path("out.ab"), notes);
  EXPECT_THAT(notes, ::testing::UnorderedElementsAre(HasSubstr("\"Icon\" has capitals"), HasSubstr("left out extra.txt")));
  auto archive = engine::AssetArchive::open(path("out.ab"));
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->entries().size(), 3u);
  EXPECT_EQ(std::dynamic_pointer_cast<engine::Sprite>(archive->load("Icon"))->rect(), (engine::Rect{0, 0, 4, 4}));
  EXPECT_EQ(std::dynamic_pointer_cast<engine::Texture2D>(archive->load("sheet"))->width(), 8);
}

TEST_F(PackArchiveTest, FoldersThatCannotMakeAValidArchiveAreRefusedWithAReason) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    const char* reason;
  };
  const std::string png = [] {
    auto bytes = halvo::testing::make_png(2, 2);
    return std::string(bytes.begin(), bytes.end());
  }();
  const Case cases[] = {
      {{}, "no assets to pack"},
      {{{"a.txt", "x"}, {"a.json", "{\"name\": \"a\"}"}}, "two files give the asset name \"a\""},
      {{{"bad.png", "not a png"}}, "the asset \"bad\" (bad.png): \"bad\" is no valid PNG"},
      {{{"screen.json", "{\"name\": "}}, "the asset \"screen\" (screen.json): not valid JSON"},
      {{{"screen.json", "[{\"name\": \"a\"}]"}}, "a template must be one object"},
      {{{"index.json", "{\"format\": 1}"}}, "index.json: needs an array \"assets\""},
      {{{"index.json", R"({"format": 1, "assets": [{"name": "a", "kind": "text", "entry": "gone.txt"}]})"}},
       "names the missing file gone.txt"},
      {{{"index.json", R"({"format": 1, "assets": [{"name": "a", "kind": "text", "entry": "../x"}]})"}},
       "leaves the folder"},
      {{{"index.json", R"({"format": 1, "assets": [{"name": "a", "kind": "text", "entry": "/etc/hosts"}]})"}},
       "must be a relative path"},
      {{{"p.png", png}, {"index.json", R"({"format": 1, "assets": [
          {"name": "a", "kind": "sprite", "entry": "p.png", "rect": [1, 1, 4, 4]}]})"}},
       "lies outside the texture"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(source());
    std::filesystem::create_directories(source());
    for (const auto& [name, content] : c.files) packaged().write("src/" + name, content);
    EXPECT_THAT(pack_error(), HasSubstr(c.reason)) << c.reason;
    EXPECT_FALSE(std::filesystem::exists(path("out.ab"))) << c.reason;
  }
}

TEST_F(PackArchiveTest, PngAndDataThatDoesNotShrinkAreStoredAndTheRestDeflated) {
  const std::map<std::string, engine::Bytes> files = mixed_folder();
  std::vector<std::string> notes;
  engine::pack_archive_folder(source(), path("out.ab"), notes);

  // A stored entry's bytes lie in the archive as they are.
  const engine::Bytes archive_bytes = read_file(path("out.ab"));
  auto holds = [&](const engine::Bytes& bytes) {
    return std::search(archive_bytes.begin(), archive_bytes.end(), bytes.begin(), bytes.end()) != archive_bytes.end();
  };
  EXPECT_TRUE(holds(files.at("openappbg.png")));
  EXPECT_TRUE(holds(files.at("noise.bin")));
  EXPECT_FALSE(holds(files.at("help/alltext.txt")));
  EXPECT_LT(archive_bytes.size(), files.at("openappbg.png").size() + files.at("noise.bin").size() +
                                      files.at("help/alltext.txt").size() / 4);

  auto archive = engine::AssetArchive::open(path("out.ab"));
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->read_entry("openappbg.png"), files.at("openappbg.png"));
  auto sprite = std::dynamic_pointer_cast<engine::Sprite>(archive->load("openappbg"));
  ASSERT_NE(sprite, nullptr);
  EXPECT_EQ(sprite->texture()->width(), 64);
  EXPECT_EQ(sprite->texture()->height(), 32);
  for (const char* text : {"noise.bin", "help/alltext.txt"}) {
    EXPECT_EQ(archive->read_entry(text), files.at(text)) << text;
  }
}

TEST_F(PackArchiveTest, TheSameFilesPackToTheSameBytesWhateverTheirTimesAndModes) {
  const std::map<std::string, engine::Bytes> files = mixed_folder();
  std::vector<std::string> notes;
  engine::pack_archive_folder(source(), path("first.ab"), notes);
  for (const auto& [name, bytes] : files) {
    const std::string file = source() + "/" + name;
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1000));
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  engine::pack_archive_folder(source(), path("second.ab"), notes);
  EXPECT_EQ(read_file(path("first.ab")), read_file(path("second.ab")));
}

TEST_F(PackArchiveTest, AnotherZipReaderReadsWhatThePackerWrites) {
  const std::map<std::string, engine::Bytes> files = mixed_folder();
  std::vector<std::string> notes;
  engine::pack_archive_folder(source(), path("out.ab"), notes);

  int error = 0;
  zip_t* zip = zip_open(path("out.ab").c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(zip, nullptr) << "libzip error " << error;
  EXPECT_EQ(zip_get_num_entries(zip, 0), static_cast<zip_int64_t>(files.size() + 1));
  for (const auto& [name, bytes] : files) {
    zip_stat_t stat;
    ASSERT_EQ(zip_stat(zip, name.c_str(), 0, &stat), 0) << name;
    EXPECT_EQ(stat.comp_method, name == "help/alltext.txt" ? ZIP_CM_DEFLATE : ZIP_CM_STORE) << name;
    engine::Bytes read(stat.size);
    zip_file_t* file = zip_fopen(zip, name.c_str(), 0);
    ASSERT_NE(file, nullptr) << name;
    EXPECT_EQ(zip_fread(file, read.data(), read.size()), static_cast<zip_int64_t>(bytes.size())) << name;
    zip_fclose(file);
    EXPECT_EQ(read, bytes) << name;
  }
  zip_discard(zip);
}

}  // namespace
