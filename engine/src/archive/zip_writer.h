#pragma once
// A check of a zip file's layout that libzip leaves out: every entry's
// local header and data lie before the central directory and no two
// entries share bytes.

#include <string>

namespace engine {

// Raises FormatError naming what is wrong; IoError when the file cannot be read.
void check_zip_layout(const std::string& path);

}  // namespace engine
