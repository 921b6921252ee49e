#include "engine/archive.h"
#include "engine/bytes.h"

#include <gmock/gmock.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "archive_builder.h"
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

// A zip of stored entries written byte by byte, so that tests can make
// layouts that no zip tool writes.
class RawZip {
 public:
  struct Entry {
    std::string name;
    engine::Bytes data;
    std::uint32_t claimed_size;
    std::uint32_t offset;
  };

  // Appends a local header and the data; returns the header's offset.
  std::uint32_t add(const std::string& name, std::string_view data, std::optional<std::uint32_t> claimed = {}) {
    Entry entry{name, {data.begin(), data.end()}, claimed.value_or(static_cast<std::uint32_t>(data.size())),
                static_cast<std::uint32_t>(bytes_.size())};
    header(0x04034b50, entry, false);
    bytes_.insert(bytes_.end(), entry.data.begin(), entry.data.end());
    entries_.push_back(entry);
    return entry.offset;
  }
  // A directory entry for bytes that already are in the file.
  void alias(const std::string& name, std::string_view data, std::uint32_t offset) {
    entries_.push_back({name, {data.begin(), data.end()}, static_cast<std::uint32_t>(data.size()), offset});
  }
  engine::Bytes finish() {
    engine::Bytes out = bytes_;
    std::swap(out, bytes_);
    auto directory_offset = static_cast<std::uint32_t>(bytes_.size());
    for (const Entry& entry : entries_) header(0x02014b50, entry, true);
    auto directory_size = static_cast<std::uint32_t>(bytes_.size() - directory_offset);
    u32(0x06054b50), u16(0), u16(0), u16(entries_.size()), u16(entries_.size());
    u32(directory_size), u32(directory_offset), u16(0);
    std::swap(out, bytes_);
    return out;
  }
  // Local header bytes of an entry, to embed inside another entry's data.
  std::string local_header_bytes(const std::string& name, std::string_view data) {
    engine::Bytes saved;
    std::swap(saved, bytes_);
    Entry entry{name, {data.begin(), data.end()}, static_cast<std::uint32_t>(data.size()), 0};
    header(0x04034b50, entry, false);
    std::string result(bytes_.begin(), bytes_.end());
    std::swap(saved, bytes_);
    return result;
  }

 private:
  void u16(std::size_t value) {
    for (int i = 0; i < 2; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void u32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void header(std::uint32_t signature, const Entry& entry, bool central) {
    auto crc = static_cast<std::uint32_t>(crc32(0L, entry.data.data(), static_cast<uInt>(entry.data.size())));
    u32(signature);
    if (central) u16(20);
    u16(20), u16(0), u16(0), u16(0), u16(0x21);
    u32(crc), u32(static_cast<std::uint32_t>(entry.data.size())), u32(entry.claimed_size);
    u16(entry.name.size()), u16(0);
    if (central) u16(0), u16(0), u16(0), u32(0), u32(entry.offset);
    bytes_.insert(bytes_.end(), entry.name.begin(), entry.name.end());
  }

  engine::Bytes bytes_;
  std::vector<Entry> entries_;
};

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

TEST_F(ArchiveTest, CraftedLayoutsAreRefusedAtOpen) {
  std::string index = R"({"format": 1, "assets": [{"name": "a", "kind": "text", "entry": "a.txt"}]})";
  {
    // An entry whose bytes hold a second entry's header and data: both are listed.
    RawZip zip;
    RawZip scratch;
    std::string inner = scratch.local_header_bytes("b.txt", "inner");
    zip.add("index.json", index);
    std::uint32_t outer = zip.add("a.txt", inner + "inner");
    zip.alias("b.txt", "inner", outer + 30 + 5);
    write_file(path("overlap.ab"), zip.finish());
  }
  {
    RawZip zip;
    zip.add("index.json", index);
    zip.add("a.txt", "tiny", 0x7FFFFFF0u);
    write_file(path("claims.ab"), zip.finish());
  }
  EXPECT_THAT(open_error(path("overlap.ab")), HasSubstr("overlap"));
  EXPECT_EQ(engine::AssetArchive::open(path("claims.ab")), nullptr);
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
  auto entries = engine::pack_archive_folder(source(), path("out.ab"), notes);
  EXPECT_EQ(entries.size(), 3u);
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

TEST_F(PackArchiveTest, TheCommandLineToolReportsSuccessAndFailureInItsExitStatus) {
  const std::string tool = std::string(HALVO_BINARY_DIR) + "/tools/halvo-pack";
  packaged().write("src/alltext.txt", "help");
  std::string ok = tool + " archive " + source() + " " + path("out.ab") + " > /dev/null 2>&1";
  EXPECT_EQ(std::system(ok.c_str()), 0);
  EXPECT_NE(engine::AssetArchive::open(path("out.ab")), nullptr);
  packaged().write("src/broken.png", "no png");
  std::string bad = tool + " archive " + source() + " " + path("bad.ab") + " > /dev/null 2>&1";
  EXPECT_NE(std::system(bad.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(path("bad.ab")));
}

}  // namespace
