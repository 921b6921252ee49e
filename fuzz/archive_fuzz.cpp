// Outside bytes into every archive parser: the first byte picks the zip
// container (open, then load every asset), the index on its own, or a
// scene/template file.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "engine/archive.h"
#include "engine/scene.h"
#include "fuzz_player.h"

namespace {

// Refused archives are reported in the log, so a player must be there;
// the file goes into its packaged folder.
const std::string& archive_path() {
  static const std::unique_ptr<engine::Player> player = make_fuzz_player("archive");
  static const std::string path = player->settings().packaged_data_folder + "/fuzz.ab";
  return path;
}

void open_and_load_all(const std::uint8_t* data, std::size_t size) {
  const std::string& path = archive_path();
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
