#pragma once
// The per-installation preferences store, on SQLite. Every write is durable
// when it returns; reads are served from a cache of the whole store.

#include <memory>
#include <string>
#include <string_view>

namespace engine {

class Preferences {
 public:
  // Opens (or creates) the store at path. A store that fails its integrity
  // check raises IoError naming the file.
  explicit Preferences(const std::string& path);
  ~Preferences();
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  void set_int(std::string_view key, int value);
  int get_int(std::string_view key, int default_value = 0) const;
  void set_string(std::string_view key, std::string_view value);
  std::string get_string(std::string_view key, std::string_view default_value = {}) const;
  // Stored as the int 1 or 0.
  void set_bool(std::string_view key, bool value);
  bool has_key(std::string_view key) const;
  void delete_key(std::string_view key);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
