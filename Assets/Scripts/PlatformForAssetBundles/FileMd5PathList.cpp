#include "FileMd5PathList.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "engine/errors.h"

namespace {

// Bumped by every rename of a record that a list may hold; an index built
// before the last bump is stale.
std::atomic<std::uint64_t> g_renames{0};

constexpr std::size_t kEnd = static_cast<std::size_t>(-1);

std::size_t HashName(const FileMd5PathList::OptionalText& name) {
  constexpr std::size_t kAbsent = 0x9E3779B97F4A7C15ull;
  return name ? std::hash<std::string_view>{}(*name) : kAbsent;
}

}  // namespace

// The slots of each name form a chain in list order; the set holds the head
// of each chain. Its elements are slots, hashed and compared through the
// names of the records in them, so the index holds no copy of a name.
struct FileMd5PathList::Index {
  struct NameHash {
    using is_transparent = void;
    const std::vector<Record>* slots;
    std::size_t operator()(std::size_t slot) const { return HashName((*slots)[slot]->name); }
    std::size_t operator()(const OptionalText& name) const { return HashName(name); }
  };
  struct SameName {
    using is_transparent = void;
    const std::vector<Record>* slots;
    const OptionalText& NameOf(std::size_t slot) const { return (*slots)[slot]->name; }
    bool operator()(std::size_t a, std::size_t b) const { return NameOf(a) == NameOf(b); }
    bool operator()(const OptionalText& name, std::size_t slot) const { return name == NameOf(slot); }
    bool operator()(std::size_t slot, const OptionalText& name) const { return name == NameOf(slot); }
  };

  Index(const std::vector<Record>& slots, std::uint64_t built_at)
      : renames(built_at), heads(slots.size(), NameHash{&slots}, SameName{&slots}) {
    next.resize(slots.size());
    last.resize(slots.size());
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
      if (slots[slot]) Link(slot);
    }
  }

  // Adds a slot behind every slot already linked.
  void Link(std::size_t slot) {
    if (slot >= next.size()) {
      next.resize(slot + 1);
      last.resize(slot + 1);
    }
    next[slot] = kEnd;
    const auto [head, inserted] = heads.insert(slot);
    if (inserted) {
      last[slot] = slot;
    } else {
      next[last[*head]] = slot;
      last[*head] = slot;
    }
  }

  std::uint64_t renames;
  std::unordered_set<std::size_t, NameHash, SameName> heads;
  std::vector<std::size_t> next;  // the next slot of the same name, or kEnd
  std::vector<std::size_t> last;  // for a head: the last slot of its name
};

FileMd5PathList::FileMd5PathList() = default;

FileMd5PathList::FileMd5PathList(std::initializer_list<Record> records)
    : FileMd5PathList(std::vector<Record>(records)) {}

FileMd5PathList::FileMd5PathList(std::vector<Record> records) : slots_(std::move(records)) {
  for (const Record& record : slots_) Require(record);
}

FileMd5PathList::FileMd5PathList(const FileMd5PathList& other) : slots_(other.begin(), other.end()) {}

FileMd5PathList::FileMd5PathList(FileMd5PathList&& other) noexcept { *this = std::move(other); }

FileMd5PathList& FileMd5PathList::operator=(const FileMd5PathList& other) {
  if (this != &other) *this = FileMd5PathList(other);
  return *this;
}

FileMd5PathList& FileMd5PathList::operator=(FileMd5PathList&& other) noexcept {
  if (this == &other) return *this;
  other.Compact();
  slots_ = std::exchange(other.slots_, {});
  removed_ = 0;
  // The index reads the slots through the list that built it.
  index_.reset();
  other.index_.reset();
  return *this;
}

FileMd5PathList::~FileMd5PathList() = default;

const FileMd5PathList::Record& FileMd5PathList::operator[](std::size_t position) const {
  Compact();
  return slots_[position];
}

const FileMd5PathList::Record& FileMd5PathList::back() const {
  Compact();
  return slots_.back();
}

FileMd5PathList::const_iterator FileMd5PathList::begin() const {
  Compact();
  return slots_.cbegin();
}

FileMd5PathList::const_iterator FileMd5PathList::end() const {
  Compact();
  return slots_.cend();
}

void FileMd5PathList::push_back(Record record) {
  Require(record);
  slots_.push_back(std::move(record));
  if (index_) index_->Link(slots_.size() - 1);
}

void FileMd5PathList::pop_back() {
  if (empty()) throw engine::ArgumentOutOfRangeError("the MD5 manifest's list is empty: there is no last entry");
  Compact();
  slots_.pop_back();
  index_.reset();
}

void FileMd5PathList::set(std::size_t position, Record record) {
  Require(record);
  if (position >= size()) {
    throw engine::ArgumentOutOfRangeError("position " + std::to_string(position) + " is outside the " +
                                          std::to_string(size()) + " entries of the MD5 manifest");
  }
  Compact();
  // Under the same name the record takes the slot's place in its chain.
  if (index_ && slots_[position]->name != record->name) index_.reset();
  slots_[position] = std::move(record);
}

void FileMd5PathList::clear() {
  slots_.clear();
  removed_ = 0;
  index_.reset();
}

const FileMd5PathList::Record* FileMd5PathList::FindFirst(const OptionalText& name) const {
  const Index& index = EnsureIndex();
  const auto head = index.heads.find(name);
  return head == index.heads.end() ? nullptr : &slots_[*head];
}

bool FileMd5PathList::ReplaceFirst(Record record) {
  Require(record);
  const Index& index = EnsureIndex();
  const auto head = index.heads.find(record->name);
  if (head == index.heads.end()) return false;
  slots_[*head] = std::move(record);
  return true;
}

bool FileMd5PathList::RemoveFirst(const OptionalText& name) {
  Index& index = EnsureIndex();
  const auto head = index.heads.find(name);
  if (head == index.heads.end()) return false;
  const std::size_t slot = *head;
  const std::size_t following = index.next[slot];
  index.heads.erase(head);
  if (following != kEnd) {
    index.last[following] = index.last[slot];
    index.heads.insert(following);
  }
  slots_[slot] = nullptr;
  ++removed_;
  // Gaps never outnumber the entries, which bounds the memory they hold and
  // pays for the compaction with the removals that made it due.
  if (removed_ > size()) Compact();
  return true;
}

void FileMd5PathList::NoteRenamed() { g_renames.fetch_add(1, std::memory_order_relaxed); }

void FileMd5PathList::Require(const Record& record) const {
  if (!record) throw engine::NullReferenceError("the record handed to the MD5 manifest is null");
}

void FileMd5PathList::Compact() const {
  if (removed_ == 0) return;
  slots_.erase(std::remove(slots_.begin(), slots_.end(), nullptr), slots_.end());
  removed_ = 0;
  index_.reset();
}

FileMd5PathList::Index& FileMd5PathList::EnsureIndex() const {
  const std::uint64_t renames = g_renames.load(std::memory_order_relaxed);
  if (!index_ || index_->renames != renames) index_ = std::make_unique<Index>(slots_, renames);
  return *index_;
}
