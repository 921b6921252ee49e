#include "engine/prefs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "engine/errors.h"
#include "player_fixture.h"

namespace {

using halvo::testing::run_in_child;
using halvo::testing::TempFolder;
using halvo::testing::with_file_size_limit;

// The stored type of a key's value, read past the store's cache.
std::string stored_type(const std::string& path, const std::string& key) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT typeof(value), value FROM prefs WHERE key = ?1", -1, &query, nullptr);
  sqlite3_bind_text(query, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  std::string type = "missing";
  if (sqlite3_step(query) == SQLITE_ROW) {
    type = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
    type += " " + std::string(reinterpret_cast<const char*>(sqlite3_column_text(query, 1)));
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  return type;
}

TEST(Preferences, ValuesSurviveReopeningWithTheirKinds) {
  TempFolder folder;
  const std::string path = folder.path() + "/preferences.sqlite";
  const std::string marker = "因为Torvesk和官包包名一样所以这里做一个排斥";
  {
    engine::Preferences prefs(path);
    prefs.set_int(marker, 1);
    prefs.set_string("Updating.dll.bytes", "Patch/v2/");
    prefs.set_string("empty", "");
    prefs.set_bool("快速进入", true);
    prefs.set_bool("特惠礼包", false);
    prefs.set_int("gone", 5);
    prefs.delete_key("gone");
    prefs.delete_key("never there");
  }
  engine::Preferences prefs(path);
  EXPECT_EQ(prefs.get_int(marker), 1);
  EXPECT_EQ(prefs.get_string("Updating.dll.bytes"), "Patch/v2/");
  EXPECT_TRUE(prefs.has_key("empty"));
  EXPECT_EQ(prefs.get_string("empty", "default"), "");
  EXPECT_EQ(prefs.get_int("快速进入"), 1);
  EXPECT_EQ(prefs.get_int("特惠礼包"), 0);
  EXPECT_FALSE(prefs.has_key("gone"));
  EXPECT_EQ(stored_type(path, "快速进入"), "integer 1");
  EXPECT_EQ(stored_type(path, "特惠礼包"), "integer 0");
  EXPECT_EQ(stored_type(path, "Updating.dll.bytes"), "text Patch/v2/");
}

TEST(Preferences, MissingKeysAndOtherKindsGiveTheDefault) {
  TempFolder folder;
  engine::Preferences prefs(folder.path() + "/preferences.sqlite");
  prefs.set_int("number", 7);
  prefs.set_string("text", "7");
  EXPECT_EQ(prefs.get_string("missing"), "");
  EXPECT_EQ(prefs.get_string("missing", "fallback"), "fallback");
  EXPECT_EQ(prefs.get_int("missing"), 0);
  EXPECT_EQ(prefs.get_int("missing", -3), -3);
  EXPECT_EQ(prefs.get_string("number", "not text"), "not text");
  EXPECT_EQ(prefs.get_int("text", -1), -1);
  EXPECT_FALSE(prefs.has_key("missing"));
  prefs.set_string("number", "now text");
  EXPECT_EQ(prefs.get_string("number"), "now text");
}

std::string open_failure(const std::string& path) {
  try {
    engine::Preferences prefs(path);
  } catch (const engine::IoError& failure) {
    return failure.what();
  }
  return "opened";
}

TEST(Preferences, DamagedStoreIsRefusedWithItsPathAndLeftAsItIs) {
  TempFolder folder;
  const std::string garbage = folder.write("garbage.sqlite", std::string(4096, 'x'));
  // A real store whose table page is overwritten: the header still reads.
  const std::string torn = folder.path() + "/torn.sqlite";
  {
    engine::Preferences prefs(torn);
    for (int i = 0; i < 50; ++i) prefs.set_string("key " + std::to_string(i), std::string(100, 'v'));
  }
  {
    std::fstream file(torn, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096);
    const std::string noise(4096, '\x5A');
    file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
  }
  for (const std::string& path : {garbage, torn}) {
    std::ifstream before(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
    const std::string message = open_failure(path);
    EXPECT_EQ(message.find("preferences '" + path + "' are damaged: "), 0u) << message;
    std::ifstream after(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), content);
  }
}

// A full disk is no damage: the message says out of space, and the store
// opens with every write that returned once there is room.
TEST(Preferences, OutOfSpaceIsToldApartFromDamage) {
  TempFolder folder;
  const std::string fresh = folder.path() + "/fresh.sqlite";
  int written = 0;
  const std::string write_failure = run_in_child(with_file_size_limit(64 << 10, [&] {
    try {
      engine::Preferences prefs(fresh);
      for (;; ++written) prefs.set_string("key " + std::to_string(written), std::string(512, 'v'));
    } catch (const engine::IoError& failure) {
      return std::to_string(written) + " " + failure.what();
    }
  }));
  const std::size_t space = write_failure.find(' ');
  written = std::stoi(write_failure.substr(0, space));
  EXPECT_GT(written, 0) << write_failure;

  const std::string grown = folder.path() + "/grown.sqlite";
  {
    engine::Preferences prefs(grown);
    for (int i = 0; i < 40; ++i) prefs.set_string("key " + std::to_string(i), std::string(1024, 'v'));
  }
  const std::string open_failure_text = run_in_child(with_file_size_limit(8 << 10, [&] { return open_failure(grown); }));

  for (const auto& [path, message] : {std::pair{fresh, write_failure.substr(space + 1)}, {grown, open_failure_text}}) {
    EXPECT_NE(message.find("preferences '" + path + "': out of space: "), std::string::npos) << message;
    EXPECT_EQ(message.find("damaged"), std::string::npos) << message;
    EXPECT_EQ(open_failure(path), "opened");
  }
  engine::Preferences prefs(fresh);
  for (int i = 0; i < written; ++i) EXPECT_TRUE(prefs.has_key("key " + std::to_string(i))) << i;
  EXPECT_EQ(engine::Preferences(grown).get_string("key 39"), std::string(1024, 'v'));
}

// The child writes without end and acknowledges each write once it has
// returned; the parent kills it in the middle of the stream.
[[noreturn]] void write_until_killed(const std::string& path, int ack) {
  engine::Preferences prefs(path);
  for (std::uint32_t i = 0;; ++i) {
    if (i % 2 == 0) {
      prefs.set_int("n" + std::to_string(i), static_cast<int>(i));
    } else {
      prefs.set_string("s" + std::to_string(i), "value " + std::to_string(i));
    }
    if (write(ack, &i, sizeof i) != static_cast<ssize_t>(sizeof i)) _exit(2);
  }
}

TEST(Preferences, EveryReturnedWriteSurvivesAKilledProcess) {
  TempFolder folder;
  const std::string path = folder.path() + "/preferences.sqlite";
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_ends[0]);
    try {
      write_until_killed(path, pipe_ends[1]);
    } catch (...) {
      _exit(3);
    }
  }
  close(pipe_ends[1]);
  std::vector<std::uint32_t> acked;
  std::uint32_t value = 0;
  while (acked.size() < 300 && read(pipe_ends[0], &value, sizeof value) == sizeof value) acked.push_back(value);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // Acknowledgements already in the pipe came from writes that had returned.
  while (read(pipe_ends[0], &value, sizeof value) == sizeof value) acked.push_back(value);
  close(pipe_ends[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << status;
  ASSERT_GE(acked.size(), 300u);

  engine::Preferences prefs(path);
  for (std::uint32_t i : acked) {
    if (i % 2 == 0) {
      EXPECT_EQ(prefs.get_int("n" + std::to_string(i), -1), static_cast<int>(i));
    } else {
      EXPECT_EQ(prefs.get_string("s" + std::to_string(i)), "value " + std::to_string(i));
    }
  }
  prefs.set_int("after the crash", 1);
  EXPECT_EQ(prefs.get_int("after the crash"), 1);
}

}  // namespace
