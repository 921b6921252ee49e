#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/prefs.h"
#include "player_fixture.h"

namespace {

using halvo::testing::TempFolder;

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

TEST(Preferences, DamagedStoreIsRefusedWithItsPath) {
  TempFolder folder;
  const std::string path = folder.write("preferences.sqlite", std::string(4096, 'x'));
  try {
    engine::Preferences prefs(path);
    FAIL() << "a damaged store was opened";
  } catch (const engine::IoError& failure) {
    EXPECT_NE(std::string(failure.what()).find(path), std::string::npos) << failure.what();
  }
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
