#include "engine/prefs.h"

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <variant>

#include "engine/errors.h"

namespace engine {

namespace {

using Value = std::variant<std::int64_t, std::string>;

std::string column_text(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
  return text ? std::string(text, size) : std::string();
}

}  // namespace

struct Preferences::Impl {
  std::string path;
  sqlite3* db = nullptr;
  sqlite3_stmt* upsert = nullptr;
  sqlite3_stmt* remove = nullptr;
  mutable std::mutex mutex;
  std::map<std::string, Value, std::less<>> cache;

  ~Impl() {
    sqlite3_finalize(upsert);
    sqlite3_finalize(remove);
    sqlite3_close(db);
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw IoError("preferences '" + path + "': " + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
  }

  void exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
  }

  void prepare(const char* sql, sqlite3_stmt** statement) {
    if (sqlite3_prepare_v2(db, sql, -1, statement, nullptr) != SQLITE_OK) fail(sql);
  }

  void write(std::string_view key, const Value& value) {
    std::lock_guard lock(mutex);
    sqlite3_reset(upsert);
    sqlite3_bind_text(upsert, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      sqlite3_bind_int64(upsert, 2, *number);
    } else {
      const auto& text = std::get<std::string>(value);
      sqlite3_bind_text(upsert, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    if (sqlite3_step(upsert) != SQLITE_DONE) fail("cannot write '" + std::string(key) + "'");
    cache.insert_or_assign(std::string(key), value);
  }
};

Preferences::Preferences(const std::string& path) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  if (sqlite3_open_v2(path.c_str(), &impl_->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    impl_->fail("cannot open");
  }
  sqlite3_busy_timeout(impl_->db, 5000);
  // WAL with full syncs: a write that returned survives a crash or power loss.
  impl_->exec("PRAGMA journal_mode=WAL");
  impl_->exec("PRAGMA synchronous=FULL");
  {
    sqlite3_stmt* check = nullptr;
    impl_->prepare("PRAGMA quick_check", &check);
    std::string verdict = sqlite3_step(check) == SQLITE_ROW ? column_text(check, 0) : "no verdict";
    sqlite3_finalize(check);
    if (verdict != "ok") throw IoError("preferences '" + path + "' are damaged: " + verdict);
  }
  impl_->exec("CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY NOT NULL, value NOT NULL)");
  impl_->prepare("INSERT INTO prefs (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                 &impl_->upsert);
  impl_->prepare("DELETE FROM prefs WHERE key = ?1", &impl_->remove);

  sqlite3_stmt* all = nullptr;
  impl_->prepare("SELECT key, value FROM prefs", &all);
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(all)) == SQLITE_ROW) {
    std::string key = column_text(all, 0);
    if (sqlite3_column_type(all, 1) == SQLITE_INTEGER) {
      impl_->cache.emplace(std::move(key), Value(sqlite3_column_int64(all, 1)));
    } else {
      impl_->cache.emplace(std::move(key), Value(column_text(all, 1)));
    }
  }
  sqlite3_finalize(all);
  if (step != SQLITE_DONE) impl_->fail("cannot read the stored values");
}

Preferences::~Preferences() = default;

void Preferences::set_int(std::string_view key, int value) { impl_->write(key, Value(std::int64_t{value})); }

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

void Preferences::set_bool(std::string_view key, bool value) { set_int(key, value ? 1 : 0); }

bool Preferences::has_key(std::string_view key) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->cache.find(key) != impl_->cache.end();
}

void Preferences::delete_key(std::string_view key) {
  std::lock_guard lock(impl_->mutex);
  sqlite3_reset(impl_->remove);
  sqlite3_bind_text(impl_->remove, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(impl_->remove) != SQLITE_DONE) impl_->fail("cannot delete '" + std::string(key) + "'");
  auto it = impl_->cache.find(key);
  if (it != impl_->cache.end()) impl_->cache.erase(it);
}

}  // namespace engine
