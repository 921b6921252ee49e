#include "FileMd5Path.h"

#include "MD5Json.h"
#include "engine/fs.h"
#include "engine/log.h"

FileMd5Path::FileMd5Path(OptionalText _path) : path(std::move(_path)) {}

FileMd5Path::FileMd5Path(OptionalText _path, OptionalText _md5) : path(std::move(_path)), md5(std::move(_md5)) {}

FileMd5Path::FileMd5Path(OptionalText _name, OptionalText _path, OptionalText _md5)
    : name(std::move(_name)), path(std::move(_path)), md5(std::move(_md5)) {}

FileMd5Path::FileMd5Path(OptionalText _name, OptionalText _path, OptionalText _md5, OptionalText _size)
    : FileMd5Path(std::move(_name), std::move(_path), std::move(_md5)) {
  size = std::move(_size);
}

FileMd5Path::FileMd5Path(OptionalText _name, OptionalText _path, OptionalText _md5, OptionalText _size,
                         OptionalText _channel)
    : FileMd5Path(std::move(_name), std::move(_path), std::move(_md5), std::move(_size)) {
  channel = std::move(_channel);
}

FileMd5Path::FileMd5Path(OptionalText _name, OptionalText _path, OptionalText _md5, OptionalText _size,
                         OptionalText _channel, OptionalText _content)
    : FileMd5Path(std::move(_name), std::move(_path), std::move(_md5), std::move(_size), std::move(_channel)) {
  content = std::move(_content);
}

FileMd5Path::FileMd5Path(OptionalText _name, OptionalText _path, OptionalText _md5, OptionalText _size,
                         OptionalText _channel, OptionalText _content, bool _isAsync)
    : FileMd5Path(std::move(_name), std::move(_path), std::move(_md5), std::move(_size), std::move(_channel),
                  std::move(_content)) {
  isAsync = _isAsync;
}

void FileMd5Path::SaveData(const engine::fs::FilePath& path, const FileMd5Path& data) {
  const MD5Json::JsonText json = MD5Json::WriteRecord(data);
  engine::log_info(path.text() + "save Json:" + std::string(json.view()));
  engine::fs::write_all_text(path, json.view());
}
