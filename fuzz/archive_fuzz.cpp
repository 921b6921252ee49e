// Outside bytes into every archive parser: the first byte picks the zip
// container (open, then load every asset), the index on
// its own, or a scene/template file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/archive.h"
#include "engine/player.h"
#include "engine/scene.h"

namespace {

// Refused archives are reported in the log, so a player must be there.
const std::string& scratch_folder() {
  static const std::string root =
      (std::filesystem::temp_directory_path() / ("halvo-archive-fuzz-" + std::to_string(::getpid()))).string();
  static std::unique_ptr<engine::Player> player = [] {
    engine::PlayerSettings settings;
    settings.packaged_data_folder = root + "/packaged";
    settings.data_folder = root + "/data";
    settings.console_log = false;
    std::filesystem::create_directories(settings.packaged_data_folder);
    // Registered before the player is complete, so it runs after the player is gone.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
    });
    return std::make_unique<engine::Player>(settings);
  }();
  return root;
}

void open_and_load_all(const std::uint8_t* data, std::size_t size) {
  static const std::string path = scratch_folder() + "/fuzz.ab";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  std::shared_ptr<engine::AssetArchive> archive = engine::AssetArchive::open(path);
  if (!archive) return;
  for (const engine::ArchiveEntry& entry : archive->entries()) {
    try {
      archive->load(entry.name);
    } catch (const engine::FormatError&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    switch (data[0] % 3) {
      case 0:
        open_and_load_all(data + 1, size - 1);
        break;
      case 1:
        engine::parse_archive_index(text);
        break;
      default:
        engine::parse_objects(text, "fuzz");
        break;
    }
  } catch (const engine::FormatError&) {
  }
  return 0;
}
