// A preference write (engine::Preferences::set_string) against the same
// insert made straight through SQLite with the same settings (WAL,
// synchronous=NORMAL, the same table and statement), interleaved in one
// process, each in a store of its own.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/prefs.h"
#include "ratio_reporter.h"

namespace {

namespace stdfs = std::filesystem;

constexpr int kWritesPerRound = 200;
constexpr const char* kUpsert =
    "INSERT INTO prefs (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";

// The reference: the store's own statement, prepared once, bound and stepped.
class RawStore {
 public:
  explicit RawStore(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY NOT NULL, value NOT NULL)", nullptr,
                 nullptr, nullptr);
    sqlite3_prepare_v2(db_, kUpsert, -1, &upsert_, nullptr);
  }
  ~RawStore() {
    sqlite3_finalize(upsert_);
    sqlite3_close(db_);
  }

  bool write(const std::string& key, const std::string& value) {
    sqlite3_reset(upsert_);
    sqlite3_bind_text(upsert_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_text(upsert_, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    return sqlite3_step(upsert_) == SQLITE_DONE;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
};

}  // namespace

int main() {
  const stdfs::path folder = stdfs::temp_directory_path() / ("halvo-prefs-bench-" + std::to_string(getpid()));
  stdfs::create_directories(folder);
  bool failed = false;
  {
    engine::Preferences prefs((folder / "prefs.sqlite").string());
    RawStore raw((folder / "raw.sqlite").string());
    // Each round writes new keys and overwrites the last round's, as a boot
    // sets some keys for the first time and others again.
    int round_of_prefs = 0;
    int round_of_raw = 0;
    const auto key = [](int round, int i) { return "key " + std::to_string((round / 2) * kWritesPerRound + i); };
    const std::string value = "Patch/v2/5_2_1Updating.dll.bytes";
    const auto write_prefs = halvo::bench::timed([&] {
      for (int i = 0; i < kWritesPerRound; ++i) prefs.set_string(key(round_of_prefs, i), value);
      ++round_of_prefs;
    });
    const auto write_raw = halvo::bench::timed([&] {
      for (int i = 0; i < kWritesPerRound; ++i) failed = !raw.write(key(round_of_raw, i), value) || failed;
      ++round_of_raw;
    });
    halvo::bench::compare_interleaved("Preferences::set_string x200", write_prefs, "sqlite3 upsert x200", write_raw,
                                      {1.2, "a preference write / a raw SQLite insert at 1.2 or less"}, 51);
  }
  std::error_code error;
  stdfs::remove_all(folder, error);
  if (failed) std::printf("a raw insert failed\n");
  return failed ? 1 : 0;
}
