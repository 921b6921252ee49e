// Every fenced ```lua block of the docs runs as written against the booted
// demo installation. What a block is decides its first line:
//   "--! module ..."   a whole code module: loaded as the boot loads one;
//   "-- fragment: ..." a piece of a larger program: compiled only;
//   anything else      the body of a function run as a behaviour callback
//                      (so it may await), to its end, with no error line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "demo_installation.h"
#include "engine/script.h"
#include "engine/script_bindings.h"
#include "module_builder.h"

namespace {

namespace stdfs = std::filesystem;

struct LuaBlock {
  std::string file;  // relative to the source tree
  int line = 0;      // of the opening fence
  std::string code;
  bool closed = false;
};

// Names the block in failure messages.
void PrintTo(const LuaBlock& block, std::ostream* out) { *out << block.file << ":" << block.line; }

std::vector<std::string> doc_files() {
  std::vector<std::string> files{"README.md"};
  for (const auto& entry : stdfs::directory_iterator(std::string(HALVO_SOURCE_DIR) + "/docs")) {
    if (entry.path().extension() == ".md") files.push_back("docs/" + entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t\r") + 1 - first);
}

std::vector<LuaBlock> lua_blocks() {
  std::vector<LuaBlock> blocks;
  for (const std::string& file : doc_files()) {
    std::ifstream in(std::string(HALVO_SOURCE_DIR) + "/" + file);
    std::string text;
    LuaBlock* open = nullptr;
    for (int number = 1; std::getline(in, text); ++number) {
      if (open) {
        if (trimmed(text) == "```") {
          open->closed = true;
          open = nullptr;
        } else {
          open->code += text + "\n";
        }
      } else if (trimmed(text) == "```lua") {
        open = &blocks.emplace_back(LuaBlock{file, number, "", false});
      }
    }
  }
  return blocks;
}

std::string first_line(const std::string& code) { return code.substr(0, code.find('\n')); }

// A block as the body of DocExample.run, which marks its end; the block's
// first line is the wrapper's third.
std::string wrapped(const std::string& code) {
  return "--! module DocExample\nlocal DocExample = {} function DocExample.run()\n" + code +
         "DocExample.finished = true end return DocExample\n";
}
constexpr int kWrapperLines = 2;

class DocExample : public halvo::testing::DemoTest, public ::testing::WithParamInterface<LuaBlock> {
 protected:
  std::string where() const { return GetParam().file + ":" + std::to_string(GetParam().line); }

  // Error lines from the given line of the log on; "" when there are none.
  std::string errors_since(std::size_t from) const {
    const std::vector<std::string> lines = leveled_log();
    std::string errors;
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (lines[i].starts_with("E ") || lines[i].starts_with("X ")) errors += "\n  " + lines[i];
    }
    return errors;
  }

  // The message with "<chunk>:<n>:" turned into the doc's file and line, for
  // a chunk that holds lines_before lines of its own above the block.
  std::string doc_lines(const std::string& message, const std::string& chunk, int lines_before) const {
    const std::regex chunk_line(chunk + ":([0-9]+):");
    std::string out;
    auto at = message.cbegin();
    for (std::sregex_iterator it(message.begin(), message.end(), chunk_line), end; it != end; ++it) {
      out.append(at, (*it)[0].first);
      out += GetParam().file + ":" + std::to_string(GetParam().line + std::stoi((*it)[1]) - lines_before) + ":";
      at = (*it)[0].second;
    }
    return out.append(at, message.cend());
  }
  std::string doc_lines(const std::string& message) const { return doc_lines(message, "DocExample", kWrapperLines); }

  void compile_only() {
    lua_State* L = player().script().state();
    const std::string source = wrapped(GetParam().code);
    if (luaL_loadbufferx(L, source.data(), source.size(), "=DocExample", "t") != LUA_OK) {
      ADD_FAILURE() << where() << ": the fragment does not compile: " << doc_lines(lua_tostring(L, -1));
    }
    lua_pop(L, 1);
  }

  void load_as_module() {
    const std::string& code = GetParam().code;
    std::string name;  // the chunk's name once the header is read
    try {
      name = engine::parse_module_header(code).name;
      player().script().load_assembly(halvo::testing::to_bytes(code));
    } catch (const std::exception& failure) {
      ADD_FAILURE() << where() << ": the module does not load: "
                    << (name.empty() ? std::string(failure.what()) : doc_lines(failure.what(), name, 0));
    }
  }

  void run_as_callback() {
    try {
      player().script().load_assembly(halvo::testing::to_bytes(wrapped(GetParam().code)));
    } catch (const std::exception& failure) {
      FAIL() << where() << ": the block does not compile: " << doc_lines(failure.what());
    }
    const std::size_t from = log_lines().size();
    lua_State* L = player().script().state();
    engine::script::push_module(L, "DocExample");
    lua_getfield(L, -1, "run");
    lua_remove(L, -2);
    engine::script::start_coroutine(L, 0, where());
    auto finished = [&] {
      engine::script::push_module(L, "DocExample");
      lua_getfield(L, -1, "finished");
      const bool done = lua_toboolean(L, -1);
      lua_pop(L, 2);
      return done;
    };
    const bool ended = run_until([&] { return finished() || !errors_since(from).empty(); }, 4000);
    const std::string errors = errors_since(from);
    EXPECT_TRUE(errors.empty()) << where() << ": the block logged errors:" << doc_lines(errors);
    EXPECT_TRUE(ended) << where() << ": the block did not end within 4000 frames";
  }
};

TEST_P(DocExample, RunsAsWritten) {
  ASSERT_TRUE(GetParam().closed) << where() << ": the block has no closing fence";
  ASSERT_TRUE(boot()) << where() << ": the demo did not boot";
  const std::string head = first_line(GetParam().code);
  if (head.starts_with("-- fragment:")) {
    compile_only();
  } else if (head.starts_with("--! module ")) {
    load_as_module();
  } else {
    run_as_callback();
  }
}

std::string block_name(const ::testing::TestParamInfo<LuaBlock>& info) {
  std::string name = info.param.file + "_" + std::to_string(info.param.line);
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Docs, DocExample, ::testing::ValuesIn(lua_blocks()), block_name);

TEST(DocExamples, TheDocsHoldLuaBlocks) { EXPECT_FALSE(lua_blocks().empty()); }

}  // namespace
