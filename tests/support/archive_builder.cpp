/*
 * Collects archive contents in memory and writes them out as one zip. The asset methods go through
 * add, which keeps two lists in step: index entries and zip files. write turns the first list into
 * index.json, unless a test supplied its own, and puts the files after it. Since missing_entry and
 * index change only the index side, a test can make index and contents disagree.
 */
#include "archive_builder.h"

#include <filesystem>

#include "engine/assets.h"
#include "engine/bytes.h"
#include "engine/workers.h"

namespace halvo::testing {

namespace {

engine::Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

bool run_with_workers(engine::Player& player, const std::function<bool()>& done, int max_frames) {
  for (int frame = 0; frame < max_frames; ++frame) {
    // The condition is checked before a frame and once more after the last one, so max_frames 0
    // still reports a condition that already holds.
    if (done()) return true;
    player.workers().drain();
    player.tick();
  }
  return done();
}

engine::Bytes make_png(int width, int height, std::uint32_t rgba) {
  engine::Bytes pixels;
  pixels.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int i = 0; i < width * height; ++i) {
    // Bytes go out from the highest down: 0xFF8040FF becomes FF, 80, 40, FF, that is red, green,
    // blue, alpha.
    for (int shift : {24, 16, 8, 0}) pixels.push_back(static_cast<std::uint8_t>(rgba >> shift));
  }
  return engine::Texture2D("png", width, height, std::move(pixels)).to_png();
}

ArchiveBuilder& ArchiveBuilder::add(engine::ArchiveEntry entry, engine::Bytes bytes) {
  // The entry name is copied here before the next line moves the entry away; swapped, the zip file
  // would take its name from a moved-from string.
  files_.push_back({entry.entry, std::move(bytes)});
  entries_.push_back(std::move(entry));
  return *this;
}

ArchiveBuilder& ArchiveBuilder::text(const std::string& name, std::string_view content) {
  return add({name, engine::AssetKind::Text, name + ".txt"}, bytes_of(content));
}

ArchiveBuilder& ArchiveBuilder::texture(const std::string& name, int width, int height) {
  return add({name, engine::AssetKind::Texture, name + ".png"}, make_png(width, height));
}

ArchiveBuilder& ArchiveBuilder::sprite(const std::string& name, int width, int height, engine::Rect rect,
                                       glm::vec2 pivot) {
  return add({name, engine::AssetKind::Sprite, name + ".png", rect, pivot}, make_png(width, height));
}

ArchiveBuilder& ArchiveBuilder::template_object(const std::string& name, std::string_view json) {
  return add({name, engine::AssetKind::Template, name + ".json"}, bytes_of(json));
}

ArchiveBuilder& ArchiveBuilder::raw(const std::string& name, engine::AssetKind kind, engine::Bytes bytes) {
  return add({name, kind, name + ".bin"}, std::move(bytes));
}

ArchiveBuilder& ArchiveBuilder::missing_entry(const std::string& name, engine::AssetKind kind) {
  entries_.push_back({name, kind, name + ".missing"});
  return *this;
}

ArchiveBuilder& ArchiveBuilder::index(std::optional<std::string> json) {
  custom_index_ = true;
  index_ = std::move(json);
  return *this;
}

std::string ArchiveBuilder::write(const std::string& path) const {
  std::vector<engine::ZipFile> files;
  // The flag separates "never set" from "set to none": without it, an empty index_ could not tell
  // a generated index from one left out on purpose.
  std::optional<std::string> index = custom_index_ ? index_ : engine::write_archive_index(entries_);
  if (index) files.push_back({"index.json", bytes_of(*index)});
  files.insert(files.end(), files_.begin(), files_.end());
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  engine::write_zip(path, files);
  return path;
}

}  // namespace halvo::testing
