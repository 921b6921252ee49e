#include <zip.h>

#include "engine/archive.h"

namespace engine {

void write_zip(const std::string& path, const std::vector<ZipFile>& files) {
  // libzip writes nothing at all for an empty archive.
  if (files.empty()) throw IoError(path + ": a zip file needs at least one file");
  int error_code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error_code);
  auto fail = [&](const std::string& what) {
    std::string message = zip ? zip_strerror(zip) : "";
    if (zip) zip_discard(zip);
    return IoError(path + ": " + what + (message.empty() ? "" : ": " + message));
  };
  if (!zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, error_code);
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw IoError(path + ": cannot be created: " + message);
  }
  for (const ZipFile& file : files) {
    // libzip reads the bytes at zip_close; files outlives it.
    zip_source_t* source = zip_source_buffer(zip, file.bytes.data(), file.bytes.size(), 0);
    if (!source) throw fail("cannot add \"" + file.name + "\"");
    if (zip_file_add(zip, file.name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(source);
      throw fail("cannot add \"" + file.name + "\"");
    }
  }
  if (zip_close(zip) != 0) throw fail("cannot be written");
}

}  // namespace engine
