/*
 * Keeps integer and string preferences in an SQLite table, with a full copy in memory. The
 * constructor opens and checks the database, prepares the two changing statements and loads every
 * row into the cache. Getters read only that cache, so changes made to the file by another process
 * after loading are not seen. Writes and deletes go to the database first and touch the cache only
 * on success, all under one mutex, so the two agree even after a failed write.
 */
#include "engine/prefs.h"

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <variant>

#include "engine/errors.h"

namespace engine {

namespace {

using Value = std::variant<std::int64_t, std::string>;

// SQLite leaves the handle null when it cannot even allocate one, so there is no connection to ask
// for a message then.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw IoError("preferences: " + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

struct Preferences::Impl {
  sqlite3* db = nullptr;
  sqlite3_stmt* upsert = nullptr;
  sqlite3_stmt* remove = nullptr;
  mutable std::mutex mutex;
  // The transparent std::less<> lets getters look up a string_view without building a string.
  std::map<std::string, Value, std::less<>> cache;

  // Statements are finalized first, since sqlite3_close refuses to close a connection that still
  // has some. Null pointers are harmless to these calls, which matters when the constructor threw
  // halfway.
  ~Impl() {
    sqlite3_finalize(upsert);
    sqlite3_finalize(remove);
    sqlite3_close(db);
  }

  void exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      // The message belongs to SQLite's allocator, so it is copied and then freed before the
      // throw.
      std::string text = message ? message : "unknown error";
      sqlite3_free(message);
      throw IoError(std::string("preferences: ") + sql + ": " + text);
    }
  }

  void prepare(const char* sql, sqlite3_stmt** statement) {
    if (sqlite3_prepare_v2(db, sql, -1, statement, nullptr) != SQLITE_OK) fail(db, sql);
  }

  void write(std::string_view key, const Value& value) {
    std::lock_guard lock(mutex);
    // A statement that has been stepped must be reset before it takes new bindings. Doing it at
    // the start also clears up after an earlier write that failed.
    sqlite3_reset(upsert);
    sqlite3_bind_text(upsert, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      sqlite3_bind_int64(upsert, 2, *number);
    } else {
      const auto& text = std::get<std::string>(value);
      sqlite3_bind_text(upsert, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    // The insert is its own transaction, so the value is committed when this step returns
    // SQLITE_DONE. A failure throws before the cache changes.
    if (sqlite3_step(upsert) != SQLITE_DONE) fail(db, "cannot write '" + std::string(key) + "'");
    cache.insert_or_assign(std::string(key), value);
  }
};

// Once impl_ exists, a throw anywhere in the body still runs the Impl destructor, which releases
// the handle and any prepared statement. That covers a failed open too, because SQLite may hand
// back a handle that needs closing.
Preferences::Preferences(const std::string& path) : impl_(std::make_unique<Impl>()) {
  if (sqlite3_open_v2(path.c_str(), &impl_->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    fail(impl_->db, "cannot open '" + path + "'");
  }
  // Waits up to 5000 ms for another connection's lock. It is set before the first statement, as
  // those below may already need the lock.
  sqlite3_busy_timeout(impl_->db, 5000);
  // WAL with full syncs: a write that returned survives a crash or power loss.
  impl_->exec("PRAGMA journal_mode=WAL");
  impl_->exec("PRAGMA synchronous=FULL");
  {
    sqlite3_stmt* check = nullptr;
    impl_->prepare("PRAGMA quick_check", &check);
    std::string verdict;
    if (sqlite3_step(check) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(check, 0);
      verdict = text ? reinterpret_cast<const char*>(text) : "";
    }
    // Finalized before the verdict is judged, so that the throw does not leave an open statement
    // that would block closing.
    sqlite3_finalize(check);
    if (verdict != "ok") throw IoError("preferences: '" + path + "' is damaged: " + verdict);
  }
  // The value column has no declared type, so SQLite stores what was bound without converting it:
  // the string "12" stays text and the number 12 stays an integer. The loading loop relies on this
  // to restore the right kind.
  impl_->exec("CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY NOT NULL, value NOT NULL)");
  impl_->prepare("INSERT INTO prefs (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                 &impl_->upsert);
  impl_->prepare("DELETE FROM prefs WHERE key = ?1", &impl_->remove);

  sqlite3_stmt* all = nullptr;
  impl_->prepare("SELECT key, value FROM prefs", &all);
  while (sqlite3_step(all) == SQLITE_ROW) {
    std::string key(reinterpret_cast<const char*>(sqlite3_column_text(all, 0)),
                    static_cast<std::size_t>(sqlite3_column_bytes(all, 0)));
    // Integers keep their kind; a value of another storage class is read as text. Lengths come
    // from SQLite, so text with an embedded zero byte is not cut short.
    if (sqlite3_column_type(all, 1) == SQLITE_INTEGER) {
      impl_->cache.emplace(std::move(key), Value(sqlite3_column_int64(all, 1)));
    } else {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(all, 1));
      impl_->cache.emplace(std::move(key),
                           Value(std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(all, 1)))));
    }
  }
  sqlite3_finalize(all);
}

Preferences::~Preferences() = default;

void Preferences::set_int(std::string_view key, int value) { impl_->write(key, Value(std::int64_t{value})); }

// A key that holds a string gives the default, although has_key() reports it as present.
// get_string() treats a stored number the same way.
int Preferences::get_int(std::string_view key, int default_value) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->cache.find(key);
  if (it == impl_->cache.end()) return default_value;
  if (const auto* number = std::get_if<std::int64_t>(&it->second)) return static_cast<int>(*number);
  return default_value;
}

void Preferences::set_string(std::string_view key, std::string_view value) {
  impl_->write(key, Value(std::string(value)));
}

std::string Preferences::get_string(std::string_view key, std::string_view default_value) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->cache.find(key);
  if (it == impl_->cache.end()) return std::string(default_value);
  if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
  return std::string(default_value);
}

// Stored as the integer 1 or 0, so get_int() can read it and get_string() returns its default.
void Preferences::set_bool(std::string_view key, bool value) { set_int(key, value ? 1 : 0); }

bool Preferences::has_key(std::string_view key) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->cache.find(key) != impl_->cache.end();
}

// Deleting an absent key succeeds: the statement matches no row and still ends with SQLITE_DONE.
void Preferences::delete_key(std::string_view key) {
  std::lock_guard lock(impl_->mutex);
  sqlite3_reset(impl_->remove);
  sqlite3_bind_text(impl_->remove, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(impl_->remove) != SQLITE_DONE) fail(impl_->db, "cannot delete '" + std::string(key) + "'");
  auto it = impl_->cache.find(key);
  if (it != impl_->cache.end()) impl_->cache.erase(it);
}

}  // namespace engine
