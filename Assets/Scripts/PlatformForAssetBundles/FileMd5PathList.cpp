#include "FileMd5PathList.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "engine/errors.h"

namespace {

// Bumped by every rename of a record that a list may hold; an index built
// before the last bump is stale.
std::atomic<std::uint64_t> g_renames{0};

using Slot = std::uint32_t;
constexpr Slot kNone = static_cast<Slot>(-1);

std::uint32_t HashName(const FileMd5PathList::OptionalText& name) {
  constexpr std::uint32_t kAbsent = 0x9E3779B9u;
  return name ? static_cast<std::uint32_t>(std::hash<std::string_view>{}(*name)) : kAbsent;
}

}  // namespace

// The slots of each name form a chain in list order. An open-addressing table
// (linear probing) holds the head of each chain with its name's hash; names
// are compared through the records, so the index holds no copy of a name and
// a lookup reads one bucket, the slot and the record's name. A name never
// leaves the table: the one removal that keeps the index, Renew, appends an
// entry of the same name.
struct FileMd5PathList::Index {
  struct Bucket {
    Slot head = kNone;
    std::uint32_t hash = 0;
  };

  Index(const std::vector<Record>& slots, std::uint64_t built_at) : renames(built_at) {
    if (slots.size() >= kNone) throw engine::ArgumentOutOfRangeError("the MD5 manifest has too many entries to index");
    Reserve(slots.size());
    next.resize(slots.size());
    last.resize(slots.size());
    // A large build waits on memory for each name's bucket: the bucket is
    // asked for a few names before it is linked, so that the waits overlap.
    constexpr std::size_t kAhead = 16;
    std::array<std::uint32_t, kAhead> hashes{};
    for (std::size_t slot = 0; slot < slots.size() + kAhead; ++slot) {
      const std::size_t ring = slot % kAhead;
      if (slot >= kAhead && slots[slot - kAhead]) Link(slots, static_cast<Slot>(slot - kAhead), hashes[ring]);
      if (slot < slots.size() && slots[slot]) {
        hashes[ring] = HashName(slots[slot]->name);
        __builtin_prefetch(&buckets[hashes[ring] & mask]);
      }
    }
  }

  // The bucket of the name's chain, or the empty bucket where it would go.
  std::size_t Find(const std::vector<Record>& slots, const OptionalText& name, std::uint32_t hash) const {
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Bucket& bucket = buckets[at];
      if (bucket.head == kNone || (bucket.hash == hash && slots[bucket.head]->name == name)) return at;
    }
  }

  Slot HeadOf(const std::vector<Record>& slots, const OptionalText& name) const {
    return buckets[Find(slots, name, HashName(name))].head;
  }

  // Adds a slot, whose name has that hash, behind every slot already linked.
  void Link(const std::vector<Record>& slots, Slot slot, std::uint32_t hash) {
    if (slot >= next.size()) {
      next.resize(std::size_t{slot} + 1);
      last.resize(std::size_t{slot} + 1);
    }
    next[slot] = kNone;
    Bucket& bucket = buckets[Find(slots, slots[slot]->name, hash)];
    if (bucket.head != kNone) {
      next[last[bucket.head]] = slot;
      last[bucket.head] = slot;
      return;
    }
    bucket = {slot, hash};
    last[slot] = slot;
    if (++names * 2 > buckets.size()) Reserve(names);
  }

  // The second slot of the chain at bucket `at` becomes its head.
  void DropHead(std::size_t at) {
    const Slot head = buckets[at].head;
    const Slot following = next[head];
    last[following] = last[head];
    buckets[at].head = following;
  }

  // Room for `count` names at most half full, so that probe runs stay short.
  void Reserve(std::size_t count) {
    std::size_t size = 16;
    while (size < count * 2 + 2) size *= 2;
    if (size <= buckets.size()) return;
    std::vector<Bucket> old = std::exchange(buckets, std::vector<Bucket>(size));
    mask = size - 1;
    for (const Bucket& bucket : old) {
      if (bucket.head == kNone) continue;
      std::size_t at = bucket.hash & mask;
      while (buckets[at].head != kNone) at = (at + 1) & mask;
      buckets[at] = bucket;
    }
  }

  std::uint64_t renames;
  std::vector<Bucket> buckets;
  std::size_t mask = 0;
  std::size_t names = 0;
  std::vector<Slot> next;  // the next slot of the same name, or kNone
  std::vector<Slot> last;  // for a head: the last slot of its name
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
  if (index_) index_->Link(slots_, static_cast<Slot>(slots_.size() - 1), HashName(slots_.back()->name));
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
  const Slot head = EnsureIndex().HeadOf(slots_, name);
  return head == kNone ? nullptr : &slots_[head];
}

bool FileMd5PathList::ReplaceFirst(Record record) {
  Require(record);
  const Slot head = EnsureIndex().HeadOf(slots_, record->name);
  if (head == kNone) return false;
  slots_[head] = std::move(record);
  return true;
}

void FileMd5PathList::Renew(Record record) {
  Require(record);
  Index& index = EnsureIndex();
  const std::uint32_t hash = HashName(record->name);
  const std::size_t at = index.Find(slots_, record->name, hash);
  const Slot first = index.buckets[at].head;
  slots_.push_back(std::move(record));
  index.Link(slots_, static_cast<Slot>(slots_.size() - 1), hash);
  if (first == kNone) return;
  index.DropHead(at);
  slots_[first] = nullptr;
  ++removed_;
  // Gaps never outnumber the entries, which bounds the memory they hold and
  // pays for the compaction with the removals that made it due.
  if (removed_ > size()) Compact();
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
