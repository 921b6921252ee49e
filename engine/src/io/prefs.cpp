#include "engine/prefs.h"

#include <signal.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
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

// Past a file-size limit (ulimit -f) a write must fail with EFBIG, which the
// store reports as out of space, instead of ending the process. A handler
// that the program installed is left alone.
void ignore_file_size_signal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGXFSZ, SIG_IGN);
  });
}

bool out_of_space(int code, int system_error) {
  return (code & 0xFF) == SQLITE_FULL || system_error == ENOSPC || system_error == EFBIG || system_error == EDQUOT;
}

}  // namespace

using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

struct Preferences::Impl {
  std::string path;
  // Declared before the statements, so that it is closed after them.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db{nullptr, sqlite3_close};
  Statement upsert{nullptr, sqlite3_finalize};
  Statement remove{nullptr, sqlite3_finalize};
  mutable std::mutex mutex;
  std::map<std::string, Value, std::less<>> cache;

  // Says which it is: damage only when SQLite found the store damaged; a
  // full disk or a failing device leaves a healthy store, which opens again
  // once there is room.
  // Called right after the failed call: SQLite keeps the system's reason
  // for some failures only, and errno still holds it then.
  [[noreturn]] void fail(const std::string& what, int code) const {
    const int last_errno = errno;
    const int primary = code & 0xFF;
    const bool from_the_system = primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_CANTOPEN;
    const int reported = db ? sqlite3_system_errno(db.get()) : 0;
    const int system_error = !from_the_system ? 0 : reported != 0 ? reported : last_errno;
    std::string detail = what + ": " + (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(code));
    if (system_error != 0) detail += " (" + std::string(std::strerror(system_error)) + ")";
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
      throw IoError("preferences '" + path + "' are damaged: " + detail);
    }
    if (out_of_space(code, system_error)) throw IoError("preferences '" + path + "': out of space: " + detail);
    if (primary == SQLITE_IOERR) throw IoError("preferences '" + path + "': I/O error: " + detail);
    throw IoError("preferences '" + path + "': " + detail);
  }

  void exec(const char* sql) {
    if (const int code = sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr); code != SQLITE_OK) fail(sql, code);
  }

  Statement prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    const int code = sqlite3_prepare_v2(db.get(), sql, -1, &statement, nullptr);
    Statement owned(statement, sqlite3_finalize);
    if (code != SQLITE_OK) fail(sql, code);
    return owned;
  }

  // Runs a statement that returns no rows, with the key bound first.
  void run(sqlite3_stmt* statement, std::string_view key, const std::string& what) {
    if (const int code = sqlite3_step(statement); code != SQLITE_DONE) fail(what + " '" + std::string(key) + "'", code);
  }

  // The bound texts outlive the step (each write binds anew), so SQLite
  // need not copy them.
  void write(std::string_view key, Value value) {
    std::lock_guard lock(mutex);
    sqlite3_reset(upsert.get());
    sqlite3_bind_text(upsert.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      sqlite3_bind_int64(upsert.get(), 2, *number);
    } else {
      const auto& text = std::get<std::string>(value);
      sqlite3_bind_text(upsert.get(), 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    }
    run(upsert.get(), key, "cannot write");
    cache.insert_or_assign(std::string(key), std::move(value));
  }

  void check() {
    const Statement quick_check = prepare("PRAGMA quick_check");
    // "ok", or the first few findings.
    std::string verdict;
    int code = SQLITE_ROW;
    for (int row = 0; (code = sqlite3_step(quick_check.get())) == SQLITE_ROW; ++row) {
      if (row < 4) verdict += (row == 0 ? "" : "; ") + column_text(quick_check.get(), 0);
    }
    if (code != SQLITE_DONE) fail("PRAGMA quick_check", code);
    if (verdict != "ok") throw IoError("preferences '" + path + "' are damaged: " + verdict);
  }

  void load() {
    const Statement all = prepare("SELECT key, value FROM prefs");
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(all.get())) == SQLITE_ROW) {
      std::string key = column_text(all.get(), 0);
      if (sqlite3_column_type(all.get(), 1) == SQLITE_INTEGER) {
        cache.emplace(std::move(key), Value(sqlite3_column_int64(all.get(), 1)));
      } else {
        cache.emplace(std::move(key), Value(column_text(all.get(), 1)));
      }
    }
    if (code != SQLITE_DONE) fail("cannot read the stored values", code);
  }
};

Preferences::Preferences(const std::string& path) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  ignore_file_size_signal();
  sqlite3* db = nullptr;
  const int code =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  impl_->db.reset(db);
  if (code != SQLITE_OK) impl_->fail("cannot open", code);
  sqlite3_busy_timeout(db, 5000);
  // A commit in WAL mode is in the log when the write returns, so a killed
  // process loses nothing; with NORMAL the log is synced at checkpoints only,
  // so a power cut may lose the newest writes, never the store.
  impl_->exec("PRAGMA journal_mode=WAL");
  impl_->exec("PRAGMA synchronous=NORMAL");
  impl_->check();
  impl_->exec("CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY NOT NULL, value NOT NULL)");
  impl_->upsert = impl_->prepare(
      "INSERT INTO prefs (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  impl_->remove = impl_->prepare("DELETE FROM prefs WHERE key = ?1");
  impl_->load();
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
  sqlite3_reset(impl_->remove.get());
  sqlite3_bind_text(impl_->remove.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  impl_->run(impl_->remove.get(), key, "cannot delete");
  auto it = impl_->cache.find(key);
  if (it != impl_->cache.end()) impl_->cache.erase(it);
}

}  // namespace engine
