#pragma once
// One record of the MD5 manifest. Texts that no constructor set are absent,
// which is not the same as empty.

#include <optional>
#include <string>

#include "engine/path_guard.h"

class FileMd5Path {
 public:
  using OptionalText = std::optional<std::string>;

  OptionalText name;
  OptionalText path;
  OptionalText md5;
  OptionalText size;
  OptionalText channel;
  OptionalText content;
  bool isAsync = false;

  // Each constructor sets exactly the fields it takes, in field order.
  FileMd5Path() = default;
  explicit FileMd5Path(OptionalText _path);
  FileMd5Path(OptionalText _path, OptionalText _md5);
  FileMd5Path(OptionalText _name, OptionalText _path, OptionalText _md5);
  FileMd5Path(OptionalText _name, OptionalText _path, OptionalText _md5, OptionalText _size);
  FileMd5Path(OptionalText _name, OptionalText _path, OptionalText _md5, OptionalText _size, OptionalText _channel);
  FileMd5Path(OptionalText _name, OptionalText _path, OptionalText _md5, OptionalText _size, OptionalText _channel,
              OptionalText _content);
  FileMd5Path(OptionalText _name, OptionalText _path, OptionalText _md5, OptionalText _size, OptionalText _channel,
              OptionalText _content, bool _isAsync);

  bool operator==(const FileMd5Path&) const = default;

  // Writes the record alone, indented, as the whole file at path; logs it
  // first. A confined path is written beneath its folder.
  static void SaveData(const engine::fs::FilePath& path, const FileMd5Path& data);
};
