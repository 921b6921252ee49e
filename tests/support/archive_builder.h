#pragma once
// Writes asset archives for tests: assets of every kind with their index,
// or, for the failure cases, any set of zip entries with any index.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/archive.h"
#include "engine/bytes.h"
#include "engine/player.h"

namespace halvo::testing {

// Asynchronous archive work ends on a worker thread first, however few
// frames pass: this runs frames until done() holds, letting the workers
// finish before each one. False when max_frames passed first.
bool run_with_workers(engine::Player& player, const std::function<bool()>& done, int max_frames = 100);

// A PNG of one colour (RGBA).
engine::Bytes make_png(int width, int height, std::uint32_t rgba = 0xFF8040FF);

class ArchiveBuilder {
 public:
  ArchiveBuilder& text(const std::string& name, std::string_view content);
  ArchiveBuilder& texture(const std::string& name, int width, int height);
  // A zero rect means the whole texture.
  ArchiveBuilder& sprite(const std::string& name, int width, int height, engine::Rect rect = {},
                         glm::vec2 pivot = {0.5f, 0.5f});
  // json: one object in the scene-file format.
  ArchiveBuilder& template_object(const std::string& name, std::string_view json);
  // An asset whose entry holds these bytes, whatever its kind.
  ArchiveBuilder& raw(const std::string& name, engine::AssetKind kind, engine::Bytes bytes);
  // An index line for an entry that is not in the zip.
  ArchiveBuilder& missing_entry(const std::string& name, engine::AssetKind kind);
  // index.json as given, in place of the one written from the assets; none leaves it out.
  ArchiveBuilder& index(std::optional<std::string> json);

  // Writes the archive (and its folders) at path; returns path.
  std::string write(const std::string& path) const;

 private:
  ArchiveBuilder& add(engine::ArchiveEntry entry, engine::Bytes bytes);

  std::vector<engine::ArchiveEntry> entries_;
  std::vector<engine::ZipFile> files_;
  bool custom_index_ = false;
  std::optional<std::string> index_;
};

}  // namespace halvo::testing
