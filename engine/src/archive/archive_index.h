#pragma once
// index.json read in place: one pass of RapidJSON's reader unescapes every
// string within the index's own bytes, and the assets keep views of them,
// so an open of thousands of assets copies and allocates nothing per asset.

#include <string_view>
#include <vector>

#include "engine/archive.h"
#include "engine/bytes.h"
#include "name_table.h"

namespace engine {

struct IndexedAsset {
  std::string_view name;
  AssetKind kind = AssetKind::Text;
  std::string_view entry;
  Rect rect;
  glm::vec2 pivot{0.5f, 0.5f};
};

struct ArchiveIndex {
  engine::Bytes text;  // every view points into it
  std::vector<IndexedAsset> assets;
  NameTable by_name;  // positions in assets

  auto name_at() const {
    return [this](std::uint32_t position) { return assets[position].name; };
  }
  // The asset of exactly that name, or null.
  const IndexedAsset* find(std::string_view name) const {
    const std::optional<std::uint32_t> found = by_name.find(name, name_at());
    return found ? &assets[*found] : nullptr;
  }
  // The assets as copies that own their texts.
  std::vector<ArchiveEntry> entries() const;
};

// Raises FormatError ("index.json: ...") naming the first fault: one of the
// JSON's syntax, then of the root and its keys, then of the assets in order.
ArchiveIndex read_archive_index(engine::Bytes text);

}  // namespace engine
