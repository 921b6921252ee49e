#pragma once
// Asset archives: zip files with an index.json that names each asset, its
// kind and the entry that holds its data. Archives are read in place and
// checked as they are read; a file that is missing or is no valid archive
// opens as nothing. Asynchronous operations do their reading on a worker
// thread and end on the main thread, in the frame loop's delivery phase.
//
// Every loaded asset is kept by its archive: a second load of a name gives
// the same object. Unloading with the loaded objects destroys them.
// A released archive loads nothing again.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/assets.h"
#include "engine/bytes.h"
#include "engine/task.h"

namespace engine {

enum class AssetKind { Template, Text, Sprite, Texture };
std::string_view asset_kind_name(AssetKind kind);  // "template", "text", "sprite", "texture"
std::optional<AssetKind> parse_asset_kind(std::string_view name);

// One asset of an archive's index.
struct ArchiveEntry {
  std::string name;
  AssetKind kind = AssetKind::Text;
  std::string entry;  // the zip entry that holds its data
  Rect rect;    // sprites: a rectangle of the texture; a zero size means the whole texture
  glm::vec2 pivot{0.5f, 0.5f};
};

inline constexpr int kArchiveFormatVersion = 1;
// Limits on what an archive may claim; larger claims are refused unread.
inline constexpr std::uint64_t kMaxArchiveEntryBytes = 256ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxArchiveIndexBytes = 16ull * 1024 * 1024;

// Reads and checks index.json; raises FormatError naming what is wrong.
std::vector<ArchiveEntry> parse_archive_index(std::string_view json);
std::string write_archive_index(const std::vector<ArchiveEntry>& entries);

struct ZipFile {
  std::string name;
  engine::Bytes bytes;
};
// Writes a zip of these files in this order, each deflated when that makes
// its start smaller and stored otherwise; the file at path is replaced only
// once the new one is complete. Raises IoError or FormatError.
void write_zip(const std::string& path, const std::vector<ZipFile>& files);

struct PackedArchive {
  std::vector<ArchiveEntry> assets;  // the index written
  std::size_t entries = 0;           // zip entries, index.json included
  std::uint64_t bytes_in = 0;        // of the files packed and the index
  std::uint64_t bytes_out = 0;       // of the archive
};
// Called as the packing goes on with the step under way ("checking the
// assets", then "writing the archive") and the part of it done, 0 to 1.
using PackProgress = std::function<void(std::string_view step, double done)>;

// Builds an archive from a folder. With an index.json there, the index is
// checked and the files it names are packed; without one, every file
// becomes an asset named by its path without the extension: ".json" a
// template, ".png" a sprite of the whole texture, anything else text
// (hidden files left out). Every asset's data is checked as the loader
// would check it. Files are read one at a time, so memory does not grow
// with the folder. PNG data is stored (it is deflated already), anything
// else deflated when that makes its start smaller. Raises FormatError or
// IoError telling what is wrong, and then leaves nothing at output; notes
// gets what the caller should know (files left out, names that the
// lower-casing loader cannot ask for).
PackedArchive pack_archive_folder(const std::string& source_folder, const std::string& output,
                                  std::vector<std::string>& notes, const PackProgress& progress = {});

class ZipReader;
struct ArchiveIndex;
struct IndexedAsset;

class AssetArchive : public std::enable_shared_from_this<AssetArchive> {
 public:
  ~AssetArchive();
  AssetArchive(const AssetArchive&) = delete;
  AssetArchive& operator=(const AssetArchive&) = delete;

  // Nothing when the file is missing or is no valid archive; a file that is
  // there but refused also logs a warning with the file and the reason. A
  // second open of the same file gives a second, independent archive.
  static std::shared_ptr<AssetArchive> open(const std::string& path);
  // The same, reading and checking on a worker thread; the warning is
  // logged on the main thread.
  static Task<std::shared_ptr<AssetArchive>> open_async(std::string path);
  // Like open, but raises FormatError or IoError telling why the file does not open.
  static std::shared_ptr<AssetArchive> open_or_throw(const std::string& path);

  const std::string& path() const { return path_; }
  // A copy of the index's assets.
  std::vector<ArchiveEntry> entries() const;
  bool contains(std::string_view name) const;

  // The asset of exactly that name, of any kind; nothing when absent. Data
  // that fails its checks raises FormatError; a released archive raises Error.
  std::shared_ptr<Object> load(std::string_view name);
  Task<std::shared_ptr<Object>> load_async(std::string name);
  // The checked bytes of one zip entry, in a buffer of the entry's size:
  // what a load reads before it decodes. Raises as load does.
  engine::Bytes read_entry(std::string_view entry) const;

  // Starts the release at once and ends on the main thread. From the call
  // on the archive loads nothing; with unload_loaded_objects every object it
  // loaded is destroyed. A second release does nothing.
  Task<void> unload_async(bool unload_loaded_objects);
  bool released() const { return released_; }

 private:
  // An entry read and checked, decoded as far as any thread may.
  struct Decoded {
    engine::Bytes bytes;
    std::shared_ptr<Object> asset;  // null for templates, which the main thread builds
  };
  AssetArchive(std::string path, std::shared_ptr<const ZipReader> zip, std::unique_ptr<const ArchiveIndex> index);

  const IndexedAsset* find(std::string_view name) const;
  std::shared_ptr<Object> kept(std::string_view name) const;
  void check_usable() const;
  engine::Bytes read_checked(std::string_view entry) const;  // on any thread
  Decoded decode(const IndexedAsset& asset);
  std::shared_ptr<Object> finish(const IndexedAsset& asset, Decoded decoded);

  std::string path_;
  // Loads run on several threads at once; this lock only guards the release.
  mutable std::mutex zip_mutex_;
  std::shared_ptr<const ZipReader> zip_;
  std::unique_ptr<const ArchiveIndex> index_;
  std::map<std::string, std::shared_ptr<Object>, std::less<>> loaded_;
  bool released_ = false;
};

}  // namespace engine
