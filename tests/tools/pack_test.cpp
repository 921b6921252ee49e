// halvo-pack's command line: what each sub-command prints, its exit status,
// and the folders it makes for its output.
#include <gmock/gmock.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/archive.h"
#include "player_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class PackCommandTest : public ::testing::Test {
 protected:
  std::string in(const std::string& relative) const { return folder_.path() + "/" + relative; }
  void write(const std::string& relative, const std::string& content) const { folder_.write(relative, content); }

  // arguments go through the shell as they are.
  Outcome pack(const std::string& arguments) const {
    const std::string command = std::string(HALVO_BINARY_DIR) + "/tools/halvo-pack " + arguments + " > " +
                                in("stdout") + " 2> " + in("stderr") + " < /dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(in("stdout")), read(in("stderr"))};
  }

 private:
  static std::string read(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  halvo::testing::TempFolder folder_;
};

TEST_F(PackCommandTest, UsageErrorsExitWithTwoAndSayWhatIsWrong) {
  const std::pair<const char*, const char*> cases[] = {
      {"bogus a b", "halvo-pack: unknown command 'bogus'\n"},
      {"", "halvo-pack: A subcommand is required\n"},
      {"archive", "halvo-pack: source is required\n"},
      {"module only-one-argument", "halvo-pack: source: File does not exist: only-one-argument\n"},
      {"metadata Base.Core.dll out.bytes extra", "halvo-pack: The following argument was not expected: extra\n"},
  };
  for (const auto& [arguments, message] : cases) {
    Outcome outcome = pack(arguments);
    EXPECT_EQ(outcome.status, 2) << arguments;
    EXPECT_THAT(outcome.err, StartsWith(message)) << arguments;
    EXPECT_EQ(outcome.out, "") << arguments;
  }
}

TEST_F(PackCommandTest, VersionAndHelpExitWithZero) {
  Outcome version = pack("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("halvo-pack ") + HALVO_VERSION + "\n");
  Outcome help = pack("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("archive"));
}

TEST_F(PackCommandTest, EachCommandMakesTheOutputFolderAndSaysWhatItWrote) {
  const std::string module = "--! module Updating\nreturn {}\n";
  write("module.lua", module);
  write("src/alltext.txt", "help");
  struct Case {
    std::string arguments;
    std::string output;
    std::string said;
  };
  const Case cases[] = {
      {"module " + in("module.lua") + " " + in("out/a/Updating.dll.bytes"), in("out/a/Updating.dll.bytes"),
       "code module, " + std::to_string(module.size()) + " bytes in, "},
      {"metadata Base.Core.dll " + in("out/b/Base.Core.dll.bytes"), in("out/b/Base.Core.dll.bytes"),
       "metadata image of Base.Core.dll ("},
      {"archive " + in("src") + " " + in("out/c/help.ab"), in("out/c/help.ab"), "2 entries (1 assets), "},
  };
  for (const Case& c : cases) {
    Outcome outcome = pack(c.arguments);
    EXPECT_EQ(outcome.status, 0) << c.arguments << "\n" << outcome.err;
    EXPECT_EQ(outcome.err, "") << c.arguments;
    EXPECT_THAT(outcome.out, StartsWith("wrote " + c.output + ": " + c.said)) << c.arguments;
    const auto size = std::filesystem::file_size(c.output);
    EXPECT_THAT(outcome.out, HasSubstr(" " + std::to_string(size) + " bytes out\n")) << c.arguments;
  }
  EXPECT_NE(engine::AssetArchive::open_or_throw(in("out/c/help.ab")), nullptr);
}

TEST_F(PackCommandTest, FailuresExitWithOneAndNameTheFile) {
  write("bad.lua", "return {}\n");
  write("src/broken.png", "no png");
  struct Case {
    std::string arguments;
    std::string message;
  };
  const Case cases[] = {
      {"module " + in("bad.lua") + " " + in("bad.dll.bytes"), "halvo-pack: " + in("bad.lua") + ": "},
      {"metadata Nothing.dll " + in("nothing.bytes"), "halvo-pack: " + in("nothing.bytes") + ": "},
      {"archive " + in("src") + " " + in("bad.ab"), "halvo-pack: " + in("src") + ": the asset \"broken\""},
  };
  for (const Case& c : cases) {
    Outcome outcome = pack(c.arguments);
    EXPECT_EQ(outcome.status, 1) << c.arguments;
    EXPECT_THAT(outcome.err, StartsWith(c.message)) << c.arguments;
    EXPECT_EQ(outcome.out, "") << c.arguments;
  }
  EXPECT_FALSE(std::filesystem::exists(in("bad.dll.bytes")));
  EXPECT_FALSE(std::filesystem::exists(in("nothing.bytes")));
  EXPECT_FALSE(std::filesystem::exists(in("bad.ab")));
}

}  // namespace
