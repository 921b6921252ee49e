/*
 * Checks the MD5 manifest, a list of FileMd5Path records held by MD5InfoData: how records are
 * merged and looked up by name, and how the list goes to JSON and back. Lookups are compared with
 * a plain list under random changes, because the real list keeps an index that must not alter the
 * answers. Reading goes from bytes of several encodings through a parser fed in pieces to a new
 * manifest, which GetMD5Data also puts into the shared AllJsonData::mD5InfoData. A failed read
 * leaves that holder as it was, while an empty file clears it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "AllJsonData.h"
#include "FileMd5Path.h"
#include "MD5InfoData.h"
#include "MD5Json.h"
#include "engine/errors.h"
#include "engine/fs.h"
#include "engine/workers.h"
#include "player_fixture.h"

namespace {

using Record = std::shared_ptr<FileMd5Path>;
using std::nullopt;

// The path is the same in each record, so tests tell records apart by name, md5 or address.
Record Named(std::optional<std::string> name, std::string md5 = "m") {
  return std::make_shared<FileMd5Path>(std::move(name), "p", std::move(md5));
}

// Copies the shared pointers, not the records, so comparing two such vectors compares addresses in
// order.
std::vector<Record> Entries(const MD5InfoData& data) { return {data.md5Info.begin(), data.md5Info.end()}; }

// The meaning of the first argument depends on how many there are: one or two arguments start with
// the path, and from three on the name comes first. A call that gains an argument therefore
// changes what the others mean.
TEST(FileMd5Path, EachConstructorSetsExactlyItsFields) {
  struct Case {
    FileMd5Path record;
    FileMd5Path expected;
  };
  // Sets the members one by one on a default record, so that the expected value does not depend on
  // the constructors with arguments that are being tested.
  auto fields = [](std::optional<std::string> name, std::optional<std::string> path, std::optional<std::string> md5,
                   std::optional<std::string> size, std::optional<std::string> channel,
                   std::optional<std::string> content, bool is_async) {
    FileMd5Path record;
    record.name = name;
    record.path = path;
    record.md5 = md5;
    record.size = size;
    record.channel = channel;
    record.content = content;
    record.isAsync = is_async;
    return record;
  };
  const Case cases[] = {
      {FileMd5Path(), fields(nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, false)},
      {FileMd5Path("P"), fields(nullopt, "P", nullopt, nullopt, nullopt, nullopt, false)},
      {FileMd5Path("P", "M"), fields(nullopt, "P", "M", nullopt, nullopt, nullopt, false)},
      {FileMd5Path("N", "P", "M"), fields("N", "P", "M", nullopt, nullopt, nullopt, false)},
      {FileMd5Path("N", "P", "M", "S"), fields("N", "P", "M", "S", nullopt, nullopt, false)},
      {FileMd5Path("N", "P", "M", "S", "R"), fields("N", "P", "M", "S", "R", nullopt, false)},
      {FileMd5Path("N", "P", "M", "S", "R", "C"), fields("N", "P", "M", "S", "R", "C", false)},
      {FileMd5Path("N", "P", "M", "S", "R", "C", true), fields("N", "P", "M", "S", "R", "C", true)},
      {*MD5InfoData::CreateMd5Info("N", "P", "M", "S", "R", ""), fields("N", "P", "M", "S", "R", "", false)},
  };
  // Compares by value, with absent and empty text told apart: the last case expects an empty
  // content, not a missing one.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].record, cases[i].expected) << "case " << i;
}

// The three merges differ in what they do when the name is already listed: replace at the same
// place, remove and append, or leave alone. With a new name all three append.
TEST(MD5InfoData, MergesLookAtTheFirstEntryOfTheNameOnly) {
  const Record a1 = Named("a"), b = Named("b"), a2 = Named("a"), a3 = Named("a"), c = Named("c");
  using Merge = void (MD5InfoData::*)(Record);
  struct Case {
    const char* what;
    std::vector<Record> before;
    Merge merge;
    Record record;
    std::vector<Record> after;
  };
  // With the list a1, b, a2 and a new a3, Add replaces place 0 and gives a3, b, a2, while AddData
  // removes a1 and appends, giving b, a2, a3. In both the second "a" stays, so a merge does not
  // make names unique.
  const Case cases[] = {
      {"Add replaces in place", {a1, b}, &MD5InfoData::Add, a2, {a2, b}},
      {"AddData renews at the end", {a1, b}, &MD5InfoData::AddData, a2, {b, a2}},
      {"AddDataIfEmpty keeps the listed one", {a1, b}, &MD5InfoData::AddDataIfEmpty, a2, {a1, b}},
      {"Add of a repeated name", {a1, b, a2}, &MD5InfoData::Add, a3, {a3, b, a2}},
      {"AddData of a repeated name", {a1, b, a2}, &MD5InfoData::AddData, a3, {b, a2, a3}},
      {"AddDataIfEmpty of a repeated name", {a1, b, a2}, &MD5InfoData::AddDataIfEmpty, a3, {a1, b, a2}},
      {"Add of a new name", {a1, b}, &MD5InfoData::Add, c, {a1, b, c}},
      {"AddData of a new name", {a1, b}, &MD5InfoData::AddData, c, {a1, b, c}},
      {"AddDataIfEmpty of a new name", {a1, b}, &MD5InfoData::AddDataIfEmpty, c, {a1, b, c}},
      {"AddData into an empty list", {}, &MD5InfoData::AddData, c, {c}},
  };
  for (const Case& test : cases) {
    MD5InfoData data;
    // A fresh manifest for each case, so no index or order carries over from the one before.
    data.md5Info = test.before;
    (data.*test.merge)(test.record);
    EXPECT_EQ(Entries(data), test.after) << test.what;  // the very records, not copies
  }

  MD5InfoData data;
  data.md5Info = {a1, b, a2};
  data.AddData(a3);
  // The list is now b, a2, a3, so the lookup gives a2 and not the record just added. After AddData
  // a caller cannot count on getting its own record back when the name is repeated.
  EXPECT_EQ(data.Contains("a"), a2);
  // Null is refused by each way into the list, which lets lookups read the name of an entry
  // without a check. The size below shows that a refused call adds nothing.
  EXPECT_THROW(data.Add(nullptr), engine::NullReferenceError);
  EXPECT_THROW(data.AddData(nullptr), engine::NullReferenceError);
  EXPECT_THROW(data.AddDataIfEmpty(nullptr), engine::NullReferenceError);
  EXPECT_THROW(data.md5Info.push_back(nullptr), engine::NullReferenceError);
  EXPECT_THROW(data.md5Info.set(0, nullptr), engine::NullReferenceError);
  EXPECT_EQ(data.md5Info.size(), 3u);
}

// The list as the manifest's rules read: a plain vector searched from the
// front. The indexed list must give the same answers after any mix of
// merges, direct edits and renames.
struct NaiveManifest {
  std::vector<Record> entries;

  // Gives the number of entries when the name is not found, which the callers test for. Comparing
  // optionals keeps an absent name apart from an empty one: absent matches absent only.
  std::size_t First(const std::optional<std::string>& name) const {
    std::size_t at = 0;
    while (at < entries.size() && entries[at]->name != name) ++at;
    return at;
  }
  // Gives null on a miss, where MD5InfoData hands out a fresh record. The random check therefore
  // asks HasName first and compares records only on a hit.
  Record Contains(const std::optional<std::string>& name) const {
    const std::size_t at = First(name);
    return at < entries.size() ? entries[at] : nullptr;
  }
  void Add(const Record& record) {
    const std::size_t at = First(record->name);
    if (at < entries.size()) {
      entries[at] = record;
    } else {
      entries.push_back(record);
    }
  }
  // Removes the first match only, then appends. Later entries of the same name move up by one and
  // the next of them becomes the one that lookups find.
  void AddData(const Record& record) {
    const std::size_t at = First(record->name);
    if (at < entries.size()) entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(at));
    entries.push_back(record);
  }
  void AddDataIfEmpty(const Record& record) {
    if (First(record->name) == entries.size()) entries.push_back(record);
  }
};

// Random merges, direct edits, renames and lookups over names drawn from
// `names`, each answer checked against the naive list. Edits that make the
// index start anew (pop, set, rename) happen one time in rebuild_odds.
void CheckAgainstTheNaiveList(const std::vector<std::optional<std::string>>& names, std::size_t rebuild_odds) {
  // A fixed seed, so that a failing step number can be reached again with the same standard
  // library.
  std::mt19937 random(20240601);
  // Gives 0 to count - 1. The count must be at least 1, as 0 would wrap around to a huge upper
  // bound; that is why the edits below test for an empty list first.
  auto pick = [&](std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); };
  MD5InfoData data;
  NaiveManifest model;
  std::vector<Record> made;  // records also handed in again, so some are listed twice
  auto record = [&]() {
    // About one time in four an older record is handed out again, so the same address can stand at
    // two places of the list and one rename then changes both entries.
    if (!made.empty() && pick(4) == 0) return made[pick(made.size())];
    // The running number as md5 keeps records of the same name distinguishable in a failure.
    made.push_back(Named(names[pick(names.size())], std::to_string(made.size())));
    return made.back();
  };
  for (int step = 0; step < 20000; ++step) {
    const std::optional<std::string>& name = names[pick(names.size())];
    // Nine equally likely values: 0 to 3 are merges, 4 pops, 5 sets, 6 renames, 7 appends and 8
    // falls to the lookup in the default branch.
    const std::size_t operation = pick(9);
    // With odds of 1 the pick is always 0 and no edit is skipped. With 50, about one in fifty goes
    // through, so the index lives long enough to grow. The skip also passes over the positional
    // read at the end of the loop.
    if (operation >= 4 && operation <= 6 && pick(rebuild_odds) != 0) continue;
    switch (operation) {
      case 0:
      case 1:
      case 2:
      case 3: {
        // AddData twice as often: it is the one that leaves gaps.
        struct Merge {
          void (MD5InfoData::*ours)(Record);
          void (NaiveManifest::*naive)(const Record&);
        };
        // The order follows the case numbers, since the operation is used as the index.
        constexpr Merge kMerges[] = {{&MD5InfoData::Add, &NaiveManifest::Add},
                                     {&MD5InfoData::AddData, &NaiveManifest::AddData},
                                     {&MD5InfoData::AddData, &NaiveManifest::AddData},
                                     {&MD5InfoData::AddDataIfEmpty, &NaiveManifest::AddDataIfEmpty}};
        // Drawn once and given to both lists, because the comparison is by address.
        const Record r = record();
        (data.*kMerges[operation].ours)(r);
        (model.*kMerges[operation].naive)(r);
        break;
      }
      case 4:
        if (!model.entries.empty()) {
          data.md5Info.pop_back();
          model.entries.pop_back();
        }
        break;
      case 5:
        if (!model.entries.empty()) {
          const std::size_t at = pick(model.entries.size());
          const Record r = record();
          data.md5Info.set(at, r);
          model.entries[at] = r;
        }
        break;
      case 6:
        if (!model.entries.empty()) {
          // Both lists share the records, so one assignment renames the entry in each. The index
          // cannot see a write to a field, which is why NoteRenamed must follow before the next
          // lookup.
          model.entries[pick(model.entries.size())]->name = name;
          FileMd5PathList::NoteRenamed();
        }
        break;
      case 7: {
        const Record r = record();
        data.md5Info.push_back(r);
        model.entries.push_back(r);
        break;
      }
      default: {
        const Record expected = model.Contains(name);
        // Stops at the first difference, as all later steps would only repeat it.
        ASSERT_EQ(data.HasName(name), expected != nullptr) << "step " << step;
        if (expected) {
          ASSERT_EQ(data.Contains(name), expected) << "step " << step;
        }
        break;
      }
    }
    // Positional reads now and then, which close the gaps of removals.
    if (step % 97 == 0) {
      ASSERT_EQ(Entries(data), model.entries) << "step " << step;
    }
  }
  // A last full comparison, as the loop may end with changes made after its last positional read.
  EXPECT_EQ(Entries(data), model.entries);
  EXPECT_EQ(data.md5Info.size(), model.entries.size());
}

TEST(MD5InfoData, LookupsKeepTheFirstEntryRuleThroughAnyChange) {
  // Few names, so that most of them repeat; absent and empty among them.
  CheckAgainstTheNaiveList({nullopt, "", "a", "A", "b", "c"}, 1);
  // Many names, rarely a fresh index, so that the index grows.
  for (int count : {20, 600}) {
    // Gives 22 and 602 different names, the absent and the empty one included.
    std::vector<std::optional<std::string>> many{nullopt, ""};
    for (int i = 0; i < count; ++i) many.push_back("n" + std::to_string(i));
    CheckAgainstTheNaiveList(many, 50);
  }
  // An index made on the empty list takes in every name appended after.
  MD5InfoData data;
  // The lookup matters although its answer is plain: it has the index made while the list is still
  // empty, so the appends below must all be added to an existing one.
  EXPECT_FALSE(data.HasName("n0"));
  std::vector<Record> appended;
  for (int i = 0; i < 1000; ++i) {
    appended.push_back(Named("n" + std::to_string(i)));
    data.AddDataIfEmpty(appended.back());
  }
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(data.Contains("n" + std::to_string(i)), appended[i]) << i;
}

TEST(MD5InfoData, LookupsTellAbsentFromEmptyAndLetterCase) {
  MD5InfoData empty;
  // A miss gives a new blank record rather than null. It is not listed, as the empty list below
  // shows, so writing to it does not change the manifest.
  const Record fresh = empty.Contains("a");
  EXPECT_EQ(*fresh, FileMd5Path());
  EXPECT_FALSE(empty.HasName("a"));
  EXPECT_FALSE(empty.HasName(nullopt));
  EXPECT_TRUE(empty.md5Info.empty());

  // With one argument the text is the path, so this record has no name at all.
  const Record unnamed = std::make_shared<FileMd5Path>("only/a/path");
  const Record blank = Named("");
  const Record lower = Named("a");
  MD5InfoData data;
  data.md5Info = {unnamed, lower};
  EXPECT_EQ(data.Contains(nullopt), unnamed);
  EXPECT_TRUE(data.HasName(nullopt));
  EXPECT_FALSE(data.HasName(""));
  // The empty name does not find the record without a name, so the answer here is a fresh one.
  EXPECT_NE(data.Contains(""), unnamed);
  EXPECT_FALSE(data.HasName("A"));

  // Assigning the whole list has to drop what the index knew: the absent name was found a moment
  // ago and must be gone now.
  data.md5Info = {blank, lower};
  EXPECT_EQ(data.Contains(""), blank);
  EXPECT_FALSE(data.HasName(nullopt));

  // Contains hands out the listed record itself.
  data.Contains("a")->md5 = "changed";
  // Seen through the test's own pointer, which proves that no copy was handed out. A change to the
  // name made this way would need NoteRenamed.
  EXPECT_EQ(lower->md5, "changed");
  EXPECT_EQ(data.md5Info.size(), 2u);
}

class ManifestTest : public halvo::testing::PlayerTest {};

TEST_F(ManifestTest, CompareLogsItsLineAndAnswers) {
  MD5InfoData data;
  // The second record has a name and a path but no md5, for the cases in which one or both sides
  // are absent.
  data.md5Info = {Named("a", "x1"), std::make_shared<FileMd5Path>("n", "p", nullopt)};
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> md5;
    bool same;
    const char* line;
  };
  // Absent text is logged as empty. A record without an md5 is unequal to everything here, even to
  // an absent or empty argument, so two missing values do not pass as a match. Letter case counts,
  // as x1 against X1 shows.
  const Case cases[] = {
      {"a", "x1", true, "a我的md5:x1,对比：x1,相当=True"},
      {"a", "X1", false, "a我的md5:x1,对比：X1,相当=False"},
      {"a", nullopt, false, "a我的md5:x1,对比：,相当=False"},
      {"missing", "x1", false, "missing我的md5:,对比：x1,相当=False"},
      {nullopt, "x1", false, "我的md5:,对比：x1,相当=False"},
      {"n", nullopt, false, "n我的md5:,对比：,相当=False"},
      {"n", "", false, "n我的md5:,对比：,相当=False"},
  };
  // Gathered over the loop to show that each call logs exactly one line, in the order of the
  // calls.
  std::vector<std::string> expected_lines;
  for (const Case& test : cases) {
    EXPECT_EQ(data.Compare(test.name, test.md5), test.same) << test.line;
    expected_lines.push_back(test.line);
  }
  EXPECT_EQ(log_texts(), expected_lines);
  // Comparing unknown names does not leave blank records behind in the list.
  EXPECT_EQ(data.md5Info.size(), 2u);
}

// Each text field is set in all three records, some to an empty text. Non-ASCII letters, a tab and
// quotes are among them, so a round trip has to escape and restore them.
MD5InfoData ThreeFullRecords() {
  MD5InfoData data;
  data.md5Info = {
      std::make_shared<FileMd5Path>("ui.ab", "AssetBundles/ui.ab", "0cc175b9c0f1b6a831c399e269772661", "1024", "cn",
                                    "界面", true),
      std::make_shared<FileMd5Path>("Code", "Code/5_2_1Updating.dll.bytes", "92eb5ffee6ae2fec3ad71c777531578f",
                                    "20", "", "tab\tand \"quote\"", false),
      std::make_shared<FileMd5Path>("", "", "", "0", "google", "", false),
  };
  return data;
}

// The compact text of TwoRecords, from two adjacent literals that the compiler joins. Fields
// without a value are written as null and not left out, so each record has the same seven keys in
// the same order.
constexpr const char* kCompactOfTwo =
    R"({"md5Info":[{"name":"a","path":"p","md5":"m","size":"1","channel":"c","content":"t","isAsync":true},)"
    R"({"name":null,"path":"only","md5":null,"size":null,"channel":null,"content":null,"isAsync":false}]})";

// The same two records with four spaces per level and no line break at the end. The tests compare
// it byte by byte, so a change of whitespace here or in the writer makes them fail.
constexpr const char* kPrettyOfTwo = R"({
    "md5Info": [
        {
            "name": "a",
            "path": "p",
            "md5": "m",
            "size": "1",
            "channel": "c",
            "content": "t",
            "isAsync": true
        },
        {
            "name": null,
            "path": "only",
            "md5": null,
            "size": null,
            "channel": null,
            "content": null,
            "isAsync": false
        }
    ]
})";

// One record with all fields and one with a path alone, so that set and absent values are both
// covered. kCompactOfTwo and kPrettyOfTwo have to change along with it.
MD5InfoData TwoRecords() {
  MD5InfoData data;
  data.md5Info = {std::make_shared<FileMd5Path>("a", "p", "m", "1", "c", "t", true),
                  std::make_shared<FileMd5Path>("only")};
  return data;
}

TEST_F(ManifestTest, SavesPrettyOrCompactInFieldOrderWithoutAMark) {
  const std::string pretty = data_folder() + "/pretty.json";
  const std::string compact = data_folder() + "/compact.json";
  // Without the third argument the text is indented; false gives the compact form.
  MD5InfoData::SaveData(pretty, TwoRecords());
  MD5InfoData::SaveData(compact, TwoRecords(), false);
  // Compares raw bytes, so a byte order mark in front or a line break behind would show, which a
  // text read might hide.
  EXPECT_EQ(engine::fs::read_all_bytes(pretty), engine::fs::Bytes(kPrettyOfTwo, kPrettyOfTwo + strlen(kPrettyOfTwo)));
  EXPECT_EQ(engine::fs::read_all_bytes(compact),
            engine::fs::Bytes(kCompactOfTwo, kCompactOfTwo + strlen(kCompactOfTwo)));
  EXPECT_EQ(log_texts(), (std::vector<std::string>{pretty + "文件数目：2,保存Json:", compact + "文件数目：2,保存Json:"}));

  clear_log();
  const std::string three = data_folder() + "/three.json";
  MD5InfoData::SaveData(three, ThreeFullRecords());
  // The number in the line is the count of records, here 3 instead of 2.
  EXPECT_EQ(log_texts(), std::vector<std::string>{three + "文件数目：3,保存Json:"});
}

TEST_F(ManifestTest, SavesOneRecordAloneIndented) {
  const std::string path = data_folder() + "/one.json";
  FileMd5Path::SaveData(path, FileMd5Path("a", "p", "m", "1", "c", "t", true));
  const std::string expected = R"({
    "name": "a",
    "path": "p",
    "md5": "m",
    "size": "1",
    "channel": "c",
    "content": "t",
    "isAsync": true
})";
  EXPECT_EQ(engine::fs::read_all_text(path), expected);
  // Saving one record logs its whole JSON, whereas saving a list logs just the path and the count.
  EXPECT_EQ(log_texts(), std::vector<std::string>{path + "save Json:" + expected});
}

TEST_F(ManifestTest, ASaveIntoAMissingFolderRaisesAfterItsLine) {
  // Two folder levels are missing as well as the file.
  const std::string path = data_folder() + "/no/such/folder/m.json";
  EXPECT_THROW(MD5InfoData::SaveData(path, TwoRecords()), engine::IoError);
  EXPECT_THROW(FileMd5Path::SaveData(path, FileMd5Path()), engine::IoError);
  // Both calls logged their line although both failed, so the line tells of an attempt and not of
  // a finished file. The assertion also guards the index read below.
  ASSERT_EQ(log_texts().size(), 2u);
  EXPECT_EQ(log_texts()[0], path + "文件数目：2,保存Json:");
  // A save does not create missing folders; the caller has to see to them.
  EXPECT_FALSE(engine::fs::directory_exists(data_folder() + "/no"));

}

TEST_F(ManifestTest, ThreeFullRecordsRoundTripIntoTheHolder) {
  for (bool pretty : {true, false}) {
    const std::string path = data_folder() + "/round.json";
    MD5InfoData::SaveData(path, ThreeFullRecords(), pretty);
    // A weak pointer watches the manifest held so far without keeping it alive. In the second pass
    // that is the one read in the first, whose local pointer is gone by then.
    const std::weak_ptr<MD5InfoData> replaced = AllJsonData::mD5InfoData;
    const std::shared_ptr<MD5InfoData> read = MD5InfoData::GetMD5Data(path);
    ASSERT_NE(read, nullptr);
    // Compares by content, since the records read back are new objects.
    EXPECT_EQ(*read, ThreeFullRecords()) << "pretty " << pretty;
    // The returned pointer and the holder share one manifest, so a change through either is seen
    // by both.
    EXPECT_EQ(AllJsonData::mD5InfoData, read);
    // Lets the workers finish before the check below, so that a release left to them counts as
    // well.
    player().workers().drain();
    EXPECT_TRUE(replaced.expired()) << "the manifest held before is released";
  }
  // Absent texts come back absent, empty ones empty.
  const std::string path = data_folder() + "/two.json";
  MD5InfoData::SaveData(path, TwoRecords(), false);
  // The second record has six fields without a value; a reader that turned null into an empty text
  // would fail here.
  EXPECT_EQ(*MD5InfoData::GetMD5Data(path), TwoRecords());
}

TEST_F(ManifestTest, ReadsTextBehindAnyByteOrderMark) {
  const std::string json = R"({"md5Info":[{"name":"界面","md5":"x"}]})";
  // The same JSON is built by hand in each encoding, starting with its mark. The characters used
  // here all fit into one UTF-16 unit, so each loop step adds one whole character.
  std::string utf16le = "\xFF\xFE";
  std::string utf16be = "\xFE\xFF";
  for (char16_t unit : std::u16string(u"{\"md5Info\":[{\"name\":\"界面\",\"md5\":\"x\"}]}")) {
    // Low byte first for little endian; the line below writes the same unit the other way round.
    utf16le += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    utf16be += {static_cast<char>(unit >> 8), static_cast<char>(unit & 0xFF)};
  }
  // The length has to be given, as the zero bytes would otherwise end the text early.
  std::string utf32le("\xFF\xFE\0\0", 4);
  std::string utf32be("\0\0\xFE\xFF", 4);
  for (char32_t c : std::u32string(U"{\"md5Info\":[{\"name\":\"界面\",\"md5\":\"x\"}]}")) {
    utf32le += {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF), static_cast<char>((c >> 16) & 0xFF),
                0};
    utf32be += {0, static_cast<char>((c >> 16) & 0xFF), static_cast<char>((c >> 8) & 0xFF), static_cast<char>(c & 0xFF)};
  }
  // The UTF-32 little endian mark, FF FE 00 00, begins with the UTF-16 one, FF FE. The reader has
  // to look at the next two bytes before it settles on an encoding.
  for (const std::string& content : {"\xEF\xBB\xBF" + json, utf16le, utf16be, utf32le, utf32be}) {
    const auto read = MD5InfoData::GetMD5Data(data().write("marked.json", content));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->md5Info.size(), 1u);
    // The path and the other keys are not in the JSON, so they have to come back absent.
    EXPECT_EQ(*read->md5Info[0], FileMd5Path("界面", nullopt, "x"));
  }
}

TEST_F(ManifestTest, AnEmptyFileGivesNone) {
  // A file that holds a UTF-8 mark and nothing else counts as empty, too.
  for (const char* content : {"", "\xEF\xBB\xBF"}) {
    // Filled first, so that the null below shows that the read cleared the holder and not that it
    // was null before.
    AllJsonData::mD5InfoData = std::make_shared<MD5InfoData>();
    EXPECT_EQ(MD5InfoData::GetMD5Data(data().write("empty.json", content)), nullptr);
    EXPECT_EQ(AllJsonData::mD5InfoData, nullptr);
  }
}

TEST_F(ManifestTest, AFailedReadKeepsTheHolderAndSaysWhy) {
  // Checked by address after each failure: the same manifest must stay in the holder, not an equal
  // copy.
  const auto held = std::make_shared<MD5InfoData>(TwoRecords());
  AllJsonData::mD5InfoData = held;
  EXPECT_THROW(MD5InfoData::GetMD5Data(data_folder() + "/missing.json"), engine::IoError);
  using namespace std::string_literals;
  // The content is a std::string and not a pointer because the last case has a NUL in the middle,
  // which would cut a C string short.
  struct Case {
    std::string content;
    const char* message;
  };
  // Positions count bytes from 0. The first text is 24 bytes long, 12 up to the opening bracket
  // and 12 for the entry, so byte 24 is its end, where a comma or a bracket was expected. In "{}
  // {}" byte 3 is the second opening brace.
  const Case cases[] = {
      {R"({"md5Info":[{"name":"a"})",
       "the MD5 manifest is not valid: Missing a comma or ']' after an array element. (at byte 24)"},
      {" ", "the MD5 manifest is not valid: The document is empty. (at byte 1)"},
      {"{} {}", "the MD5 manifest is not valid: The document root must not be followed by other values. (at byte 3)"},
      {"[]", "the MD5 manifest is not valid: the manifest must be a JSON object, not an array (at byte 1)"},
      {R"({"md5Info":{}})", "the MD5 manifest is not valid: \"md5Info\" must be an array, not an object"},
      {R"({"md5Info":[1]})", "the MD5 manifest is not valid: entry 0 of \"md5Info\" must be an object, not a number"},
      {R"({"md5Info":[{},{"size":1024}]})",
       "the MD5 manifest is not valid: \"size\" of entry 1 must be a string or null, not a number"},
      {R"({"md5Info":[{"isAsync":"yes"}]})",
       "the MD5 manifest is not valid: \"isAsync\" of entry 0 must be a boolean, not a string"},
      {R"({"md5Info":[{"name":[]}]})",
       "the MD5 manifest is not valid: \"name\" of entry 0 must be a string or null, not an array"},
      {"{\"md5Info\":[]}\0{}"s, "the MD5 manifest is not valid: it holds a NUL byte"},
  };
  for (const Case& test : cases) {
    try {
      MD5InfoData::GetMD5Data(data().write("bad.json", test.content));
      ADD_FAILURE() << "no failure for " << test.content;
    } catch (const engine::FormatError& error) {
      // A match at position 0 means that the text begins with the expected message. Cases without
      // a position in their message therefore pass whatever follows it.
      EXPECT_EQ(std::string(error.what()).rfind(test.message, 0), 0u) << error.what();
    }
    EXPECT_EQ(AllJsonData::mD5InfoData, held);
  }
  // A hundred thousand open arrays below a key that the reader has no use for. Even skipped values
  // must not use up the stack: the failure has to arrive as an ordinary FormatError.
  const std::string deep = "{\"x\":" + std::string(100000, '[');
  EXPECT_THROW(MD5InfoData::GetMD5Data(data().write("deep.json", deep)), engine::FormatError);
  EXPECT_EQ(AllJsonData::mD5InfoData, held);

  restart_player([](engine::PlayerSettings& settings) { settings.max_file_bytes = 16; });
  // The text is 17 bytes long, one over the limit of 16. The last read of this test has 14 bytes
  // and goes through.
  const std::string large = data().write("large.json", R"({"md5Info": [  ]})");
  try {
    MD5InfoData::GetMD5Data(large);
    ADD_FAILURE() << "a file over the limit was read";
  } catch (const engine::FormatError& error) {
    // The message must name the file as well as the limit.
    EXPECT_NE(std::string(error.what()).find(large), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("16 bytes"), std::string::npos) << error.what();
  }
  EXPECT_EQ(AllJsonData::mD5InfoData, held);
  EXPECT_EQ(MD5InfoData::GetMD5Data(data().write("small.json", R"({"md5Info":[]})"))->md5Info.size(), 0u);
}

TEST_F(ManifestTest, ReadingSkipsUnknownKeysAndDefaultsMissingOnes) {
  // The "md5Info" nested inside "version" is a decoy: the list that counts is the one at the top
  // level. The second entry has a path and the third nothing, so their missing keys need defaults.
  const std::string content = R"({
    "version": {"nested": [1, {"md5Info": []}, "x"]},
    "md5Info": [
      {"name": "a", "extra": [[{}]], "isAsync": true, "size": null},
      {"path": "only"},
      {}
    ],
    "tail": null
  })";
  const auto read = MD5InfoData::GetMD5Data(data().write("extra.json", content));
  ASSERT_NE(read, nullptr);
  // With three arguments the first is the name; the two absent values stand for path and md5.
  FileMd5Path first("a", nullopt, nullopt);
  first.isAsync = true;
  ASSERT_EQ(read->md5Info.size(), 3u);
  EXPECT_EQ(*read->md5Info[0], first);
  EXPECT_EQ(*read->md5Info[1], FileMd5Path("only"));
  EXPECT_EQ(*read->md5Info[2], FileMd5Path());

  // A manifest without a list, or with null in its place, gives an empty manifest. The null result
  // is kept for a file without content, so callers can tell the two apart.
  for (const char* listless : {"{}", R"({"md5Info": null})"}) {
    const auto none = MD5InfoData::GetMD5Data(data().write("listless.json", listless));
    ASSERT_NE(none, nullptr) << listless;
    EXPECT_TRUE(none->md5Info.empty()) << listless;
  }
}

// The outcome of reading content handed over `piece` bytes at a time: the
// compact text of what was read, "none", or the failure's message.
std::string ReadInPieces(const std::string& content, std::size_t piece) {
  // Shared by reference with the source below, which moves it on with every piece.
  std::size_t at = 0;
  const MD5Json::ByteSource source = [&](std::uint8_t* into, std::size_t size) {
    // Hands over the smallest of what was asked for, the piece size and what is left. At the end
    // that is 0, which tells the reader that nothing more comes, so a piece size of 0 would look
    // like an empty file.
    const std::size_t count = std::min({size, piece, content.size() - at});
    std::memcpy(into, content.data() + at, count);
    at += count;
    return count;
  };
  try {
    const std::shared_ptr<MD5InfoData> read = MD5Json::ReadManifest(source);
    // The compact text puts the whole result into one comparable string. It is copied out of the
    // view before the temporary that holds it goes away.
    return read ? std::string(MD5Json::WriteManifest(*read, false).view()) : "none";
  } catch (const engine::FormatError& error) {
    return error.what();
  }
}

// Writes the units as they are, without checking pairs, so that tests can also build text with
// lone surrogates.
std::string Utf16(std::u16string_view text, bool big_endian) {
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

std::string Utf32(std::u32string_view text, bool big_endian) {
  using namespace std::string_literals;
  std::string bytes = big_endian ? "\0\0\xFE\xFF"s : "\xFF\xFE\0\0"s;
  for (char32_t c : text) {
    std::string unit;
    // From the highest byte to the lowest, which is big endian order; the line below reverses the
    // four bytes for little endian.
    for (int shift : {24, 16, 8, 0}) unit += static_cast<char>((c >> shift) & 0xFF);
    bytes += big_endian ? unit : std::string(unit.rbegin(), unit.rend());
  }
  return bytes;
}

// The file is read a piece at a time: wherever the pieces end (inside a
// string, an escape, a code unit or a surrogate pair), the outcome is that
// of the whole text.
TEST(MD5Json, ReadsAlikeWhereverItsPiecesEnd) {
  using namespace std::string_literals;
  // Completes a manifest of one record. The argument starts with the value of the name and lists
  // the remaining keys up to content, each of which the writer puts out even when it is null.
  auto entry = [](const char* fields) {
    return std::string(R"({"md5Info":[{"name":)") + fields + R"(,"isAsync":false}]})";
  };
  const std::string invalid = "the MD5 manifest is not valid: ";
  struct Case {
    std::string content;
    // One of the three results of ReadInPieces: compact JSON, "none" or the whole failure message
    // with its position.
    std::string outcome;
  };
  // Positions count bytes of the text as UTF-8, whatever the file used: the UTF-16 form of
  // {"md5Info":[]} has 28 bytes behind its mark, yet the stray byte after it is reported at byte
  // 14. In the UTF-32 case, 21 bytes, 4 for the emoji and 4 to close make 29. A NUL byte outranks
  // other failures, so a wrong type before it is not what gets reported.
  const Case cases[] = {
      {R"({"md5Info":[{"name":"a\"b\\c\u00e9\ud83d\ude00","md5":"界面","isAsync":true},{"path":null}]})",
       R"({"md5Info":[{"name":"a\"b\\cé😀","path":null,"md5":"界面","size":null,"channel":null,"content":null,"isAsync":true},)"
       R"({"name":null,"path":null,"md5":null,"size":null,"channel":null,"content":null,"isAsync":false}]})"},
      {"\xEF\xBB\xBF" R"({ "md5Info" : [ { "name" : "x" } ] } )",
       entry(R"("x","path":null,"md5":null,"size":null,"channel":null,"content":null)")},
      {Utf16(u"{\"md5Info\":[{\"name\":\"界\U0001F600\",\"md5\":\"m\"}]}", false),
       entry(R"("界😀","path":null,"md5":"m","size":null,"channel":null,"content":null)")},
      {Utf16(u"{\"md5Info\":[{\"name\":\"界\U0001F600\",\"md5\":\"m\"}]}", true),
       entry(R"("界😀","path":null,"md5":"m","size":null,"channel":null,"content":null)")},
      // Unpaired surrogates and what is no character become U+FFFD.
      {Utf16(u"{\"md5Info\":[{\"name\":\"\xD83Dx\xDE00\"}]}", false),
       entry("\"\uFFFDx\uFFFD\",\"path\":null,\"md5\":null,\"size\":null,\"channel\":null,\"content\":null")},
      {Utf32(U"{\"md5Info\":[{\"name\":\"\U0001F600\x110000\xD800\"}]}", false),
       entry("\"😀\uFFFD\uFFFD\",\"path\":null,\"md5\":null,\"size\":null,\"channel\":null,\"content\":null")},
      // A unit cut off at the end, and a high surrogate there, too.
      {Utf16(u"{\"md5Info\":[]}", false) + " ",
       invalid + "The document root must not be followed by other values. (at byte 14)"},
      {Utf16(u"{\"md5Info\":[{\"name\":\"x\"}]}\xD83D", false),
       invalid + "The document root must not be followed by other values. (at byte 26)"},
      {Utf32(U"{\"md5Info\":[{\"name\":\"\U0001F600\"}]}", true) + "\0\0"s,
       invalid + "The document root must not be followed by other values. (at byte 29)"},
      {"\xFF\xFE"s, "none"},
      {"\xFF\xFE\x7B"s, invalid + "Invalid value. (at byte 0)"},
      // Bytes that are no UTF-8 are carried as they are.
      {"{\"md5Info\":[{\"name\":\"\xC3\x28\xFF\"}]}",
       entry("\"\xC3\x28\xFF\",\"path\":null,\"md5\":null,\"size\":null,\"channel\":null,\"content\":null")},
      // A NUL anywhere, also behind the manifest or a place that fails first.
      {Utf16(u"{\"md5Info\":[{\"name\":\"a\0b\"}]}"s, false), invalid + "it holds a NUL byte"},
      {"{\"md5Info\":[{\"name\":\"a\"}]} \0 tail"s, invalid + "it holds a NUL byte"},
      {"{\"md5Info\":[{\"na\0me\":1}]}"s, invalid + "it holds a NUL byte"},
      {"{\"md5Info\":[{\"size\":1}]}\0"s, invalid + "it holds a NUL byte"},
      {R"({"md5Info":[{"name":"a"},{"size":5}]})",
       invalid + "\"size\" of entry 1 must be a string or null, not a number (at byte 33)"},
      {R"({"md5Info":[{"name":"\u12"}]})", invalid + "Incorrect hex digit after \\u escape in string. (at byte 21)"},
      {R"({"md5Info":[{"name":"\ud800"}]})", invalid + "The surrogate pair in string is invalid. (at byte 21)"},
      {R"({"md5Info":[{"name":"unterminated)", invalid + "Missing a closing quotation mark in string. (at byte 33)"},
      {R"({"x":[[[{"md5Info":1}]]],"md5Info":[{"content":"\n\t\/"}]})",
       R"({"md5Info":[{"name":null,"path":null,"md5":null,"size":null,"channel":null,"content":"\n\t/","isAsync":false}]})"},
  };
  for (const Case& test : cases) {
    // Small sizes end a piece inside units of two and four bytes and inside escapes. The last size
    // hands over the whole content at once, so the split reads and the undivided one must meet the
    // same outcome.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, test.content.size()}) {
      EXPECT_EQ(ReadInPieces(test.content, piece), test.outcome) << "pieces of " << piece << " of " << test.content;
    }
  }
}

// Records over many of the reader's pieces, strings full of escapes among
// them and one longer than a piece, as the file is read.
TEST_F(ManifestTest, ALargeManifestRoundTripsWhateverItsStringsHold) {
  using namespace std::string_literals;
  MD5InfoData data;
  for (int i = 0; i < 3000; ++i) {
    // The number of line breaks runs from 0 to 6 and that of control characters from 0 to 12, so
    // that records differ in length and the ends of the pieces fall at ever different places. The
    // path holds a NUL, which has to be written as an escape, because the reader refuses a file
    // with a raw NUL byte.
    data.md5Info.push_back(MD5InfoData::CreateMd5Info(
        "n" + std::to_string(i), "tab\t \"q\" \\ \x01\0 界面 😀"s + std::string(i % 7, '\n'), std::to_string(i),
        std::nullopt, "", std::string(i % 13, '\x1F')));
  }
  // Each quote needs a backslash in the file, so this one string takes at least 600000 bytes
  // there.
  data.md5Info.push_back(MD5InfoData::CreateMd5Info("long", std::string(300000, '"'), "", "", "", ""));
  for (bool pretty : {false, true}) {
    const std::string path = data_folder() + "/large.json";
    MD5InfoData::SaveData(path, data, pretty);
    // Makes sure that the file is over 1 MiB; a smaller one would not try the reader over many
    // pieces.
    ASSERT_GT(std::filesystem::file_size(path), std::uintmax_t{1} << 20);
    const std::shared_ptr<MD5InfoData> read = MD5InfoData::GetMD5Data(path);
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(*read == data) << "pretty " << pretty;
  }
}

TEST_F(ManifestTest, ReadsOnlyARegularFileAndCountsItsLimitAsItArrives) {
  const std::string fifo = data_folder() + "/fifo.json";
  // Opening a pipe for reading normally waits for a writer, and there is none here. The reader has
  // to refuse it without waiting, or the test would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = data_folder() + "/folder.json";
  std::filesystem::create_directory(folder);
  for (const std::string& path : {fifo, folder}) {
    // Both refusals are IoError, the kind used for a missing file, and not the FormatError of
    // unreadable content.
    EXPECT_THROW(MD5InfoData::GetMD5Data(path), engine::IoError) << path;
  }
  // It claims no size at all and holds more than the limit; the limit is
  // what fails, though the text fails to parse long before.
  restart_player([](engine::PlayerSettings& settings) { settings.max_file_bytes = 64; });
  try {
    // This path is provided by Linux, so the last part of the test depends on that system.
    MD5InfoData::GetMD5Data("/proc/self/maps");
    ADD_FAILURE() << "a file over the limit was read";
  } catch (const engine::FormatError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot read '/proc/self/maps': it holds more than the limit of 64 bytes");
  }
}

// A path checked inside the data folder whose folder becomes a link out of
// it before the manifest is written or read.
TEST_F(ManifestTest, AConfinedPathIsOpenedBeneathItsFolder) {
  // Lies beside the data folder, although its path begins with the same text.
  const std::string outside = data_folder() + "-outside";
  std::filesystem::create_directories(outside);
  data().write("swap/md5.json", R"({"md5Info":[]})");
  // The path is checked at this moment, while "swap" is still a real folder. The value keeps that
  // result, and the test is about what happens when it is used later.
  const auto confined = [&](const std::string& name) {
    return *engine::fs::confine(data_folder() + "/swap/" + name, {data_folder()});
  };
  // Both paths have to be made before the folder is swapped below, since the test needs paths that
  // were checked while they were still good.
  const engine::fs::FilePath read_path = confined("md5.json");
  const engine::fs::FilePath write_path = confined("new.json");
  std::filesystem::remove_all(data_folder() + "/swap");
  // The target holds a valid manifest, so a read that followed the link would succeed and the
  // expected exception would be missing.
  engine::fs::write_all_text(outside + "/md5.json", R"({"md5Info":[{"name":"outside"}]})");
  std::filesystem::create_directory_symlink(outside, data_folder() + "/swap");

  EXPECT_THROW(MD5InfoData::SaveData(write_path, TwoRecords()), engine::IoError);
  EXPECT_THROW(FileMd5Path::SaveData(write_path, FileMd5Path()), engine::IoError);
  EXPECT_THROW(MD5InfoData::GetMD5Data(read_path), engine::IoError);
  // No new.json has appeared in the linked folder: the saves failed before they created anything
  // there.
  EXPECT_EQ(engine::fs::list_files_recursive(outside), std::vector<std::string>{outside + "/md5.json"});
  // As with a missing folder, the save logs its line before it tries to open the file.
  EXPECT_EQ(log_texts().front(), data_folder() + "/swap/new.json文件数目：2,保存Json:");
  // Removed by hand, because it lies outside the data folder.
  std::filesystem::remove_all(outside);
}

}  // namespace
