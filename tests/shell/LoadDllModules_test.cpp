#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "LoadDll.h"
#include "boot_installation.h"
#include "engine/errors.h"
#include "engine/frame_loop.h"
#include "engine/metadata.h"
#include "engine/player.h"
#include "engine/prefs.h"
#include "engine/script.h"
#include "load_dll_access.h"
#include "module_builder.h"
#include "scripted_requests.h"

namespace {

using halvo::testing::as_text;
using halvo::testing::Bytes;
using halvo::testing::response;
using engine::RequestResult;
using Access = LoadDllTestAccess;

constexpr const char* kDll = "5_2_1Updating.dll.bytes";
const std::string kCodePath = std::string("Code/Linux/") + kDll;

// Each load of the module adds one to the preference "loads".
Bytes counting_module() {
  return halvo::testing::module_file("Updating", R"lua(
    engine.prefs.set_int("loads", engine.prefs.get_int("loads") + 1)
    return {}
  )lua");
}

std::vector<std::string> lines(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class LoadDllModulesTest : public halvo::testing::ScriptedRequestTest {
 protected:
  void SetUp() override {
    ScriptedRequestTest::SetUp();
    Access::platform().clear();
  }

  void write_downloaded(const std::string& path, const Bytes& bytes) { data().write(path, as_text(bytes)); }
  void write_packaged(const std::string& path, const Bytes& bytes) { packaged().write(path, as_text(bytes)); }
  // A packaged read that fails with a connection error.
  void missing(const std::string& path) {
    requests().script(packaged_prefix() + path, response(RequestResult::ConnectionError, "", "missing"));
  }

  int loads() { return player().prefs().get_int("loads"); }

  // The lines of a packaged read: when it is sent, and when it ends.
  std::vector<std::string> read_sent(const std::string& path) { return {"I 异步读取：" + packaged_prefix() + path}; }
  std::vector<std::string> read_ok(const std::string& path) {
    return {"I 异步读取完毕：" + packaged_prefix() + path, "I 异步读取成功：" + packaged_prefix() + path};
  }
  // The send's wait raises the connection error.
  std::vector<std::string> read_missing(const std::string& path) { return {"E " + path + "=Read/ERROR/missing"}; }

  std::shared_ptr<LoadDll> boot = std::make_shared<LoadDll>();
};

TEST_F(LoadDllModulesTest, TheFlagsStartAsTheComponentIsMade) {
  EXPECT_FALSE(Access::isGoNext(*boot));
  EXPECT_TRUE(Access::webglUpdate(*boot));
  EXPECT_EQ(Access::platform(), "");
}

TEST_F(LoadDllModulesTest, ADownloadedCopyAtTheCodeFolderPathLoadsWithinTheCall) {
  write_downloaded(kCodePath, counting_module());
  engine::Task<void> done = Access::LoadOneDll(*boot, kDll);
  EXPECT_EQ(loads(), 1);
  EXPECT_TRUE(Access::IsGoNext(*boot));
  EXPECT_EQ(leveled_log(), (std::vector<std::string>{
                               "I \uFEFF加载" + kCodePath,
                               "I " + kCodePath + ",Dll存不存在热更:True",
                               "I " + kCodePath + ",Dll存在热更:加载热更",
                               "I " + kCodePath + "读取成功:True",
                           }));
  EXPECT_FALSE(done.done());  // the wait tests the flag from the next frame on
  run_frames(1);
  EXPECT_TRUE(done.done());
  done.result();
  EXPECT_TRUE(requests().fetched().empty());

  engine::Task<bool> attempt = Access::LoadAssembly(*boot, kCodePath);
  ASSERT_TRUE(attempt.done());
  EXPECT_TRUE(attempt.result());
  EXPECT_EQ(loads(), 2);
}

TEST_F(LoadDllModulesTest, APackagedCopyLoadsOnceItsReadHasEnded) {
  write_packaged(kCodePath, counting_module());
  Access::isGoNext(*boot) = true;
  engine::Task<bool> attempt = Access::LoadAssembly(*boot, kCodePath);
  EXPECT_FALSE(Access::isGoNext(*boot));  // cleared before the first wait
  EXPECT_EQ(leveled_log(), lines({{"I " + kCodePath + ",Dll存不存在热更:False"}, read_sent(kCodePath)}));
  ASSERT_FALSE(attempt.done());
  run_frames(1);
  ASSERT_TRUE(attempt.done());
  EXPECT_TRUE(attempt.result());
  EXPECT_TRUE(Access::isGoNext(*boot));
  EXPECT_EQ(loads(), 1);
  EXPECT_TRUE(player().script().module_loaded("Updating"));
  EXPECT_EQ(leveled_log(), lines({{"I " + kCodePath + ",Dll存不存在热更:False"}, read_sent(kCodePath),
                                  read_ok(kCodePath), {"I " + kCodePath + ",Dll不存在热更"}}));
}

TEST_F(LoadDllModulesTest, AModuleInNeitherFolderGivesFalseAndLoadOneDllEnds) {
  missing(kCodePath);
  engine::Task<void> done = Access::LoadOneDll(*boot, kDll);
  ASSERT_TRUE(run_until([&] { return done.done(); }, 10));
  done.result();
  EXPECT_EQ(leveled_log(),
            lines({{"I \uFEFF加载" + kCodePath, "I " + kCodePath + ",Dll存不存在热更:False"}, read_sent(kCodePath),
                   read_missing(kCodePath), {"I " + kCodePath + ",Dll不存在热更"}}));
  EXPECT_TRUE(player().script().loaded_modules().empty());
}

TEST_F(LoadDllModulesTest, APrefixThatFindsNothingIsFollowedByTheCodeFolderAttempt) {
  for (const std::string prefix : {"Code/Next/", ""}) {
    SCOPED_TRACE("prefix '" + prefix + "'");
    restart_player();
    player().prefs().delete_key("loads");
    const std::string prefixed = prefix + kDll;
    player().prefs().set_string(kDll, prefix);
    missing(prefixed);
    write_packaged(kCodePath, counting_module());
    engine::Task<void> done = Access::LoadOneDll(*boot, kDll);
    ASSERT_TRUE(run_until([&] { return done.done(); }, 10));
    done.result();
    EXPECT_EQ(loads(), 1);
    EXPECT_EQ(leveled_log(), lines({{"I 热更\uFEFF加载：" + prefixed, "I " + prefixed + ",Dll存不存在热更:False"},
                                    read_sent(prefixed),
                                    read_missing(prefixed),
                                    {"I " + prefixed + ",Dll不存在热更", "I \uFEFF加载路径错误：" + prefixed,
                                     "I \uFEFF重新加载" + kCodePath, "I " + kCodePath + ",Dll存不存在热更:False"},
                                    read_sent(kCodePath),
                                    read_ok(kCodePath),
                                    {"I " + kCodePath + ",Dll不存在热更"}}));
  }
}

TEST_F(LoadDllModulesTest, AStoredPrefixThatFindsItsFileNeedsNoCodeFolderAttempt) {
  player().prefs().set_string(kDll, "Code/Next/");
  write_downloaded("Code/Next/" + std::string(kDll), counting_module());
  engine::Task<void> done = Access::LoadOneDll(*boot, kDll);
  run_frames(1);
  ASSERT_TRUE(done.done());
  EXPECT_EQ(loads(), 1);
  EXPECT_EQ(leveled_log().front(), "I 热更\uFEFF加载：Code/Next/" + std::string(kDll));
  EXPECT_EQ(leveled_log().size(), 4u);
}

TEST_F(LoadDllModulesTest, ADownloadThatFailsToInflateIsRetriedFromThePackagedCopyAndStillGivesFalse) {
  const std::string prefixed = "Code/Next/" + std::string(kDll);
  player().prefs().set_string(kDll, "Code/Next/");
  write_downloaded(prefixed, halvo::testing::to_bytes("not gzip"));
  write_packaged(prefixed, counting_module());
  write_packaged(kCodePath, counting_module());

  engine::Task<bool> attempt = Access::LoadAssembly(*boot, prefixed);
  EXPECT_TRUE(Access::isGoNext(*boot));  // set as soon as the failure was caught
  run_frames(1);
  ASSERT_TRUE(attempt.done());
  EXPECT_FALSE(attempt.result());
  EXPECT_EQ(loads(), 1);
  EXPECT_EQ(leveled_log(),
            lines({{"I " + prefixed + ",Dll存不存在热更:True", "I " + prefixed + ",Dll存在热更:加载热更",
                    "E " + prefixed +
                        "程序集加载错误：Decompress: the bytes are no complete gzip stream: incorrect header check"},
                   read_sent(prefixed), read_ok(prefixed)}));

  clear_log();
  engine::Task<void> done = Access::LoadOneDll(*boot, kDll);
  ASSERT_TRUE(run_until([&] { return done.done(); }, 10));
  done.result();
  EXPECT_EQ(loads(), 3);  // the retry, then the code-folder attempt
  const std::vector<std::string> log = leveled_log();
  ASSERT_GE(log.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(log.begin() + 7, log.begin() + 10),
            (std::vector<std::string>{"I \uFEFF加载路径错误：" + prefixed, "I \uFEFF重新加载" + kCodePath,
                                      "I " + kCodePath + ",Dll存不存在热更:False"}));
}

TEST_F(LoadDllModulesTest, ARejectedDownloadSetsTheFlagBeforeTheRetryEnds) {
  write_downloaded(kCodePath, halvo::testing::gzip("--! module Updating\nerror('bad build')"));
  write_packaged(kCodePath, counting_module());
  requests().script(packaged_prefix() + kCodePath, response(RequestResult::Success, std::string(as_text(counting_module()))),
                    5);
  engine::Task<void> done = Access::LoadOneDll(*boot, kDll);
  EXPECT_EQ(leveled_log(),
            lines({{"I \uFEFF加载" + kCodePath, "I " + kCodePath + ",Dll存不存在热更:True",
                    "I " + kCodePath + ",Dll存在热更:加载热更", "I " + kCodePath + "读取成功:True",
                    "E " + kCodePath + "程序集加载错误：error while running module 'Updating': Updating:2: bad build"},
                   read_sent(kCodePath)}));
  run_frames(1);
  EXPECT_TRUE(done.done());
  EXPECT_EQ(loads(), 0);  // the retry's read is still under way
  run_frames(4);
  EXPECT_EQ(loads(), 1);
  EXPECT_TRUE(player().script().module_loaded("Updating"));
}

// Members of zeros in a row: a small file that inflates to members * size.
Bytes zero_members(int members, std::size_t size) {
  const Bytes member = halvo::testing::gzip(std::string(size, '\0'));
  Bytes bomb;
  for (int i = 0; i < members; ++i) bomb.insert(bomb.end(), member.begin(), member.end());
  return bomb;
}

constexpr std::uint64_t kInflatedLimit = 64 << 10;
constexpr std::uint64_t kFileLimit = 16 << 10;

struct OverLimit {
  const char* what;
  Bytes file;
  const char* names_limit;
};

// Random bytes do not compress: their gzip is larger than they are.
Bytes incompressible(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return halvo::testing::gzip(bytes);
}

std::vector<OverLimit> over_limit_files() {
  return {{"a gzip bomb", zero_members(64, 64 << 10), "65536"},
          {"a file over the read limit", incompressible(kFileLimit), "16384"}};
}

class LoadDllLimitsTest : public LoadDllModulesTest {
 protected:
  void SetUp() override {
    LoadDllModulesTest::SetUp();
    restart_player([](engine::PlayerSettings& settings) {
      settings.max_inflated_bytes = kInflatedLimit;
      settings.max_file_bytes = kFileLimit;
    });
  }
};

TEST_F(LoadDllLimitsTest, ADownloadOverALimitFallsBackToThePackagedCopy) {
  for (const OverLimit& c : over_limit_files()) {
    SCOPED_TRACE(c.what);
    player().prefs().delete_key("loads");
    clear_log();
    write_downloaded(kCodePath, c.file);
    write_packaged(kCodePath, counting_module());
    engine::Task<bool> attempt = Access::LoadAssembly(*boot, kCodePath);
    run_frames(1);
    ASSERT_TRUE(attempt.done());
    EXPECT_FALSE(attempt.result());
    EXPECT_EQ(loads(), 1);
    const std::vector<std::string> log = leveled_log();
    ASSERT_GE(log.size(), 3u);
    const std::string line = log[2];
    EXPECT_TRUE(line.starts_with("E " + kCodePath + "程序集加载错误：")) << line;
    EXPECT_NE(line.find(c.names_limit), std::string::npos) << line;
  }
}

TEST_F(LoadDllLimitsTest, AFailedRetryNamesTheFileItCameFrom) {
  struct Case {
    const char* what;
    Bytes file;
    const char* message;  // after the path
    const std::type_info& kind;
  };
  std::vector<Case> cases{
      {"no gzip stream", halvo::testing::to_bytes("broken"),
       ": Decompress: the bytes are no complete gzip stream: incorrect header check", typeid(engine::FormatError)},
      {"a gzip bomb", zero_members(64, 64 << 10),
       ": Decompress: the gzip stream inflates to more than 65536 bytes, the limit of inflated bytes",
       typeid(engine::FormatError)},
      {"a rejected image", halvo::testing::gzip("--! module Updating\nerror('bad build')"),
       ": error while running module 'Updating': Updating:2: bad build", typeid(engine::ScriptError)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_log();
    write_downloaded(kCodePath, c.file);
    write_packaged(kCodePath, c.file);
    // The code-folder attempt is not awaited: its failure reaches the log as unhandled.
    engine::Task<void> done = Access::LoadOneDll(*boot, kDll);
    ASSERT_TRUE(run_until([&] { return done.done(); }, 10));
    run_frames(2);
    EXPECT_EQ(leveled_log().back(), "? Unhandled exception: " + kCodePath + c.message);

    engine::Task<bool> attempt = Access::LoadAssembly(*boot, kCodePath);
    run_frames(1);
    ASSERT_TRUE(attempt.failed());
    try {
      attempt.result();
    } catch (const engine::Error& failure) {
      EXPECT_EQ(failure.what(), kCodePath + c.message);
      EXPECT_EQ(typeid(failure), c.kind);
    }
  }
}

TEST_F(LoadDllModulesTest, APlatformWithoutAFolderNameLeavesThePathPartEmpty) {
  restart_player([](engine::PlayerSettings& settings) { settings.platform = engine::PlatformKind::Other; });
  EXPECT_EQ(Access::GetPlatform(), std::nullopt);
  EXPECT_EQ(Access::platform(), "");
  const std::string path = std::string("Code//") + kDll;
  write_packaged(path, counting_module());
  engine::Task<void> done = Access::LoadOneDll(*boot, kDll);
  ASSERT_TRUE(run_until([&] { return done.done(); }, 10));
  EXPECT_EQ(loads(), 1);
  EXPECT_EQ(leveled_log().front(), "I \uFEFF加载" + path);
  EXPECT_EQ(Access::platform(), "");

  restart_player();
  EXPECT_EQ(Access::GetPlatform(), "Linux");
  EXPECT_EQ(Access::platform(), "Linux");
}

class LoadMetadataTest : public LoadDllModulesTest {
 protected:
  static std::string image_path(std::string_view assembly) { return "Code/Linux/" + std::string(assembly) + ".bytes"; }

  void SetUp() override {
    LoadDllModulesTest::SetUp();
    for (const engine::AotAssembly& assembly : engine::aot_assemblies()) {
      write_packaged(image_path(assembly.file_name), halvo::testing::metadata_file(assembly.file_name));
    }
  }

  std::vector<std::string> image_lines(std::string_view assembly, const std::string& result) {
    const std::string path = image_path(assembly);
    const Bytes file = halvo::testing::metadata_file(assembly);
    return lines({{"I 当前加载：" + path}, read_sent(path), read_ok(path),
                  {"I 当前加载完成：" + path + "字节数组：" + std::to_string(file.size()),
                   "I LoadMetadataForAOTAssembly:" + std::string(assembly) + ". mode:SuperSet ret:" + result}});
  }
};

TEST_F(LoadMetadataTest, SixImagesAreHandedOverInSuperSetModeAndOnlyLogged) {
  // Base.System.dll lacks an exported name: its code is logged and the next image follows.
  std::string image = engine::metadata_image_text(*engine::find_aot_assembly("Base.System.dll"));
  image.erase(image.find("Base.System.Uri\n"), 16);
  write_packaged(image_path("Base.System.dll"), halvo::testing::gzip(image));

  engine::Task<void> done = Access::LoadMetadataForAOTAssemblies();
  ASSERT_TRUE(run_until([&] { return done.done(); }, 20));
  done.result();
  std::vector<std::string> expected;
  for (const engine::AotAssembly& assembly : engine::aot_assemblies()) {
    if (assembly.file_name == "Base.System.dll") {
      const std::string path = image_path(assembly.file_name);
      expected = lines({expected, {"I 当前加载：" + path}, read_sent(path), read_ok(path),
                        {"I 当前加载完成：" + path + "字节数组：" + std::to_string(halvo::testing::gzip(image).size()),
                         "I LoadMetadataForAOTAssembly:Base.System.dll. mode:SuperSet ret:MissingName"}});
    } else {
      expected = lines({expected, image_lines(assembly.file_name, "OK")});
    }
  }
  EXPECT_EQ(leveled_log(), expected);
  EXPECT_TRUE(player().script().metadata().loaded("Frame.Tasks.dll"));
  EXPECT_FALSE(player().script().metadata().loaded("Base.System.dll"));
}

TEST_F(LoadMetadataTest, AnImageWhoseFirstReadFailsCostsOneWaitOfASecond) {
  const std::string path = image_path("Engine.Core.dll");
  const Bytes file = halvo::testing::metadata_file("Engine.Core.dll");
  requests().script(packaged_prefix() + path, response(RequestResult::Success, ""));
  engine::Task<void> done = Access::LoadMetadataForAOTAssemblies();
  const std::string first_read_end = "I 异步读取成功：" + packaged_prefix() + path;
  ASSERT_TRUE(run_until([&] { return leveled_log().back() == first_read_end; }, 20, 0.125));
  requests().script(packaged_prefix() + path, response(RequestResult::Success, std::string(as_text(file))));
  const double failed_at = player().loop().game_time();
  const std::string second_read = read_sent(path).front();
  ASSERT_TRUE(run_until([&] { return leveled_log().back() == second_read; }, 20, 0.125));
  EXPECT_DOUBLE_EQ(player().loop().game_time() - failed_at, 1.0);
  ASSERT_TRUE(run_until([&] { return done.done(); }, 20, 0.125));
  done.result();

  const std::vector<std::string> log = leveled_log();
  const auto at = std::find(log.begin(), log.end(), "I 当前加载：" + path);
  ASSERT_NE(at, log.end());
  EXPECT_EQ(std::vector<std::string>(at, at + 9),
            lines({{"I 当前加载：" + path}, read_sent(path), read_ok(path), read_sent(path), read_ok(path),
                   {"I 当前加载完成：" + path + "字节数组：" + std::to_string(file.size()),
                    "I LoadMetadataForAOTAssembly:Engine.Core.dll. mode:SuperSet ret:OK"}}));
  EXPECT_TRUE(player().script().metadata().loaded("Engine.Core.dll"));
}

TEST_F(LoadMetadataTest, AnImageThatNeverComesEndsTheStep) {
  struct Case {
    const char* what;
    engine::RequestResponse answer;
    std::vector<std::string> after_reads;
  };
  const std::string path = image_path("Base.Core.dll");
  const Case cases[] = {
      {"nothing", response(RequestResult::ConnectionError, "", "missing"), {}},
      {"an empty array", response(RequestResult::Success, ""), {"I 当前加载完成：" + path + "字节数组：0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart_player();
    requests().script(packaged_prefix() + path, c.answer);
    engine::Task<void> done = Access::LoadMetadataForAOTAssemblies();
    const double started_at = player().loop().game_time();
    ASSERT_TRUE(run_until([&] { return done.done(); }, 40, 0.125));
    EXPECT_GE(player().loop().game_time() - started_at, 2.0);  // a wait after each failed read
    EXPECT_THROW(done.result(), engine::Error);
    const std::vector<std::string> log = leveled_log();
    const auto reads = c.what == std::string("nothing") ? read_missing(path) : read_ok(path);
    EXPECT_EQ(log, lines({{"I 当前加载：" + path}, read_sent(path), reads, read_sent(path), reads, c.after_reads}));
    EXPECT_FALSE(player().script().metadata().loaded("Base.Core.dll"));
  }
}

TEST_F(LoadMetadataTest, AnImageThatCannotBeInflatedEndsTheStepNamingIt) {
  restart_player([](engine::PlayerSettings& settings) { settings.max_inflated_bytes = kInflatedLimit; });
  const std::string path = image_path("Base.Core.dll");
  struct Case {
    const char* what;
    Bytes file;
    std::string message;
  };
  const Case cases[] = {
      {"no gzip stream", halvo::testing::to_bytes("broken"),
       path + ": Decompress: the bytes are no complete gzip stream: incorrect header check"},
      {"a gzip bomb", zero_members(64, 64 << 10),
       path + ": Decompress: the gzip stream inflates to more than 65536 bytes, the limit of inflated bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_packaged(path, c.file);
    engine::Task<void> done = Access::LoadMetadataForAOTAssemblies();
    ASSERT_TRUE(run_until([&] { return done.done(); }, 10));
    try {
      done.result();
      ADD_FAILURE() << "no failure";
    } catch (const engine::FormatError& failure) {
      EXPECT_EQ(failure.what(), c.message);
    }
    EXPECT_FALSE(player().script().metadata().loaded("Base.System.dll"));
  }
}

// The boot with the updater module's prefix pointing at a download that
// cannot be loaded from either folder.
class LoadDllBootModulesTest : public halvo::testing::BootTest {};

TEST_F(LoadDllBootModulesTest, AFailedAwaitedPrefixedAttemptEndsTheStagedBoot) {
  const std::string file = module_file_name("Updating");
  const std::string prefixed = "Download/" + file;
  player().prefs().set_string(file, "Download/");
  data().write(prefixed, "not gzip");
  packaged().write(prefixed, "not gzip either");
  load_boot_scene();
  ASSERT_TRUE(run_until_logged("热更\uFEFF加载：" + prefixed));
  run_until([] { return false; }, 30);

  std::vector<std::string> exceptions;
  for (const engine::LogLine& line : log_lines()) {
    if (line.level == engine::LogLevel::Exception) exceptions.push_back(line.text);
  }
  EXPECT_EQ(exceptions, (std::vector<std::string>{"Unhandled exception: " + prefixed +
                                                  ": Decompress: the bytes are no complete gzip stream: incorrect "
                                                  "header check"}));
  EXPECT_TRUE(logged(prefixed + "程序集加载错误：Decompress: the bytes are no complete gzip stream: incorrect header check"));
  EXPECT_FALSE(logged("\uFEFF加载路径错误：" + prefixed));
  EXPECT_FALSE(logged("开始updating01"));
}

}  // namespace
