#pragma once
// Positions of named records, found by name: what an archive's open fills
// with thousands of names. One flat array of slots, open addressing, no
// allocation per name. A slot holds a position and the name's hash, eight
// bytes, so that the table stays in the cache; the name itself is read from
// the record, through name_of(position), only when the hashes match.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace engine {

class NameTable {
 public:
  // Room for count names.
  explicit NameTable(std::size_t count = 0);

  // False, adding nothing, when a record of that name is there already. At
  // most the count given to the constructor.
  template <class NameOf>
  bool insert(std::string_view name, std::uint32_t position, const NameOf& name_of) {
    const std::uint32_t hash = hash_of(name);
    Slot& slot = slots_[slot_of(name, hash, name_of)];
    if (slot.position != kEmpty) return false;
    slot = {hash, position};
    return true;
  }

  template <class NameOf>
  std::optional<std::uint32_t> find(std::string_view name, const NameOf& name_of) const {
    const Slot& slot = slots_[slot_of(name, hash_of(name), name_of)];
    if (slot.position == kEmpty) return std::nullopt;
    return slot.position;
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t position = kEmpty;
  };

  static std::uint32_t hash_of(std::string_view name) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
  }

  // The slot that holds name, or the empty one where it would go.
  template <class NameOf>
  std::size_t slot_of(std::string_view name, std::uint32_t hash, const NameOf& name_of) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.position == kEmpty || (slot.hash == hash && name_of(slot.position) == name)) return at;
    }
  }

  std::vector<Slot> slots_;
};

}  // namespace engine
