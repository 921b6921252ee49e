/*
 * Checks how a MetadataRegistry accepts or rejects a metadata image, a text made of a header line
 * followed by one name per line. Valid images come from the engine's own assembly table, and the
 * failing ones are made by altering the image of Base.Core.dll in one respect each. The set of
 * results reached is counted at the end, so a code that no image produces makes the test fail.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/metadata.h"

namespace {

using engine::ImageMode;
using engine::MetadataRegistry;
using engine::MetadataResult;

// The span only refers to the string's memory, so the string must outlive its use.
std::span<const std::uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string image_of(std::string_view assembly) {
  // The lookup result is dereferenced unchecked: the name has to be in the assembly table.
  return engine::metadata_image_text(*engine::find_aot_assembly(assembly));
}

// The image of Base.Core.dll with its last line replaced by `last`.
std::string core_image_ending_in(const std::string& last) {
  std::string image = image_of("Base.Core.dll");
  // The final line feed goes first, so that rfind() finds the one before the last line: "A\nB\n"
  // becomes "A\nB", then "A\n", to which `last` is added.
  image.pop_back();
  image.erase(image.rfind('\n') + 1);
  return image + last;
}

TEST(MetadataHandOver, EveryAssemblyOfTheTableLoadsInBothModes) {
  ASSERT_EQ(engine::aot_assemblies().size(), 6u);
  // One registry for each mode, since loading the same assembly twice into one gives
  // AlreadyLoaded.
  MetadataRegistry consistent;
  MetadataRegistry superset;
  for (const engine::AotAssembly& assembly : engine::aot_assemblies()) {
    const std::string image = engine::metadata_image_text(assembly);
    EXPECT_EQ(consistent.load(bytes(image), ImageMode::Consistent), MetadataResult::OK) << assembly.file_name;
    EXPECT_EQ(superset.load(bytes(image), ImageMode::SuperSet), MetadataResult::OK) << assembly.file_name;
    EXPECT_TRUE(consistent.loaded(assembly.file_name));
  }
  EXPECT_FALSE(consistent.loaded("Other.dll"));
}

// The mode is a plain int, so that values outside the enum, such as 2 and -1, can be tried.
struct Case {
  const char* what;
  std::string image;
  int mode;
  MetadataResult expected;
};

TEST(MetadataHandOver, EachResultCodeHasAnImageThatGivesIt) {
  const std::string core = image_of("Base.Core.dll");
  // Starts with the line feed that ends the header, so a replacement header is simply put in
  // front.
  const std::string body = core.substr(core.find('\n'));
  std::string crlf;
  for (char c : core) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // The NUL case passes its length of 9 because a plain literal would end at the NUL. In the UTF-8
  // case 0x28 cannot follow the lead byte 0xC3. As the image already ends in a line feed, one more
  // makes an empty line.
  const Case cases[] = {
      {"image as written", core, 1, MetadataResult::OK},
      {"no final line feed", core.substr(0, core.size() - 1), 0, MetadataResult::OK},
      {"CR LF line ends", crlf, 0, MetadataResult::OK},
      {"superset takes more names", core + "Base.Extra\n", 1, MetadataResult::OK},
      {"empty image", "", 1, MetadataResult::BadImage},
      {"not UTF-8", core + "Base.\xC3\x28\n", 1, MetadataResult::BadImage},
      {"NUL byte", core + std::string("Base.X\0Y\n", 9), 1, MetadataResult::BadImage},
      {"wrong magic", "metadata 1 Base.Core.dll" + body, 1, MetadataResult::BadHeader},
      {"no assembly", "aot-metadata 1" + body, 1, MetadataResult::BadHeader},
      {"two spaces", "aot-metadata  1 Base.Core.dll" + body, 1, MetadataResult::BadHeader},
      {"extra token", "aot-metadata 1 Base.Core.dll x" + body, 1, MetadataResult::BadHeader},
      {"version no number", "aot-metadata v1 Base.Core.dll" + body, 1, MetadataResult::BadHeader},
      {"version 2", "aot-metadata 2 Base.Core.dll" + body, 1, MetadataResult::UnsupportedVersion},
      {"unknown assembly", "aot-metadata 1 Base.Other.dll" + body, 1, MetadataResult::UnknownAssembly},
      {"mode 2", core, 2, MetadataResult::UnknownMode},
      {"mode -1", core, -1, MetadataResult::UnknownMode},
      {"empty line", core + "\nBase.Extra\n", 1, MetadataResult::BadName},
      {"space in a name", core + "Base.Ex tra\n", 1, MetadataResult::BadName},
      {"tab in a name", core + "Base.Ex\ttra\n", 1, MetadataResult::BadName},
      {"duplicate", core + "Base.Object\n", 1, MetadataResult::DuplicateName},
      {"missing in superset", core_image_ending_in(""), 1, MetadataResult::MissingName},
      {"missing in consistent", core_image_ending_in(""), 0, MetadataResult::MissingName},
      {"extra in consistent", core + "Base.Extra\n", 0, MetadataResult::UnexpectedName},
  };
  std::set<MetadataResult> reached;
  for (const Case& c : cases) {
    // A fresh registry for each case, so no result depends on an earlier load.
    MetadataRegistry registry;
    const MetadataResult result = registry.load(bytes(c.image), static_cast<ImageMode>(c.mode));
    EXPECT_EQ(result, c.expected) << c.what << ": got " << engine::metadata_result_name(result);
    // A rejected image must leave the assembly unloaded.
    EXPECT_EQ(registry.loaded("Base.Core.dll"), result == MetadataResult::OK) << c.what;
    reached.insert(result);
  }
  MetadataRegistry twice;
  ASSERT_EQ(twice.load(bytes(core), ImageMode::SuperSet), MetadataResult::OK);
  EXPECT_EQ(twice.load(bytes(core), ImageMode::SuperSet), MetadataResult::AlreadyLoaded);
  reached.insert(MetadataResult::AlreadyLoaded);
  // Ten distinct results come from the table and AlreadyLoaded from the second load, which makes
  // 11.
  EXPECT_EQ(reached.size(), 11u);
}

TEST(MetadataHandOver, ModesAndCodesHaveNames) {
  EXPECT_EQ(engine::image_mode_name(ImageMode::Consistent), "Consistent");
  EXPECT_EQ(engine::image_mode_name(ImageMode::SuperSet), "SuperSet");
  // A value outside the enum is named by its number, as is result code 11 below, the first after
  // the named codes 0 to 10.
  EXPECT_EQ(engine::image_mode_name(static_cast<ImageMode>(7)), "7");
  std::set<std::string> names;
  for (int code = 0; code <= 10; ++code) names.insert(engine::metadata_result_name(static_cast<MetadataResult>(code)));
  EXPECT_EQ(names.size(), 11u);
  EXPECT_TRUE(names.contains("OK"));
  EXPECT_TRUE(names.contains("AlreadyLoaded"));
  EXPECT_EQ(engine::metadata_result_name(static_cast<MetadataResult>(11)), "11");
}

}  // namespace
