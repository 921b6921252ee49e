#pragma once
// The entries of an MD5 manifest, in order, with an index from a name to the
// first entry of that name (the one of lowest position), so that a lookup
// costs O(1) on average. Every change of the list goes through this class and
// the index follows it. The index is built on the first lookup; until then the
// list costs no more than its records.
//
// Names can also change behind the list's back, since records are shared: a
// record that a list holds must be renamed through NoteRenamed (the loaded
// code's renames are), after which every index is rebuilt before its next
// use.
//
// A removed entry leaves a gap that the next positional access closes, so a
// run of removals and appends costs O(n) in all, not O(n) each.
//
// Plain data for one caller at a time: even reading may close gaps.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FileMd5Path.h"

class FileMd5PathList {
 public:
  using Record = std::shared_ptr<FileMd5Path>;
  using OptionalText = FileMd5Path::OptionalText;
  using value_type = Record;
  using const_iterator = std::vector<Record>::const_iterator;
  using iterator = const_iterator;

  // Null records raise NullReferenceError, here and in every change.
  FileMd5PathList();
  FileMd5PathList(std::initializer_list<Record> records);
  FileMd5PathList(std::vector<Record> records);
  // A copy holds the same records; neither a copy nor a move takes the index.
  FileMd5PathList(const FileMd5PathList& other);
  FileMd5PathList(FileMd5PathList&& other) noexcept;
  FileMd5PathList& operator=(const FileMd5PathList& other);
  FileMd5PathList& operator=(FileMd5PathList&& other) noexcept;
  ~FileMd5PathList();

  std::size_t size() const { return slots_.size() - removed_; }
  bool empty() const { return size() == 0; }
  const Record& operator[](std::size_t position) const;
  const Record& back() const;
  const_iterator begin() const;
  const_iterator end() const;

  void push_back(Record record);
  void pop_back();
  void set(std::size_t position, Record record);
  void clear();

  // The first entry whose name equals name (both absent, or the same text),
  // or null. The pointer lasts until the list is next used.
  const Record* FindFirst(const OptionalText& name) const;
  // The first entry of the record's name becomes the record; false when
  // there is none.
  bool ReplaceFirst(Record record);
  // Removes the first entry of the record's name, if any, and appends the
  // record.
  void Renew(Record record);

  // A record that some list may hold has been renamed.
  static void NoteRenamed();

 private:
  struct Index;

  void Require(const Record& record) const;
  // Closes the gaps of removed entries; the index then starts anew.
  void Compact() const;
  Index& EnsureIndex() const;

  mutable std::vector<Record> slots_;  // a removed entry leaves null
  mutable std::size_t removed_ = 0;
  mutable std::unique_ptr<Index> index_;
};
