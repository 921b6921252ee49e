#pragma once
// The MD5 manifest: an ordered list of shared records with merges, lookups
// by name, and its JSON file.

#include <memory>
#include <optional>
#include <string>

#include "FileMd5Path.h"
#include "FileMd5PathList.h"
#include "engine/path_guard.h"

class MD5InfoData {
 public:
  using OptionalText = std::optional<std::string>;

  // Entries are the records handed in, not copies.
  FileMd5PathList md5Info;

  MD5InfoData() = default;
  bool operator==(const MD5InfoData& other) const;

  // A new record with every text given and isAsync false; added to no list.
  static std::shared_ptr<FileMd5Path> CreateMd5Info(OptionalText n, OptionalText p, OptionalText m, OptionalText s,
                                                    OptionalText r, OptionalText c);

  // The merges look at the first entry with the record's name only.
  // Add replaces it in place; AddData removes it and appends the record;
  // AddDataIfEmpty appends the record only when there is no such entry.
  // A null record raises NullReferenceError. Each costs O(1) on average.
  void Add(std::shared_ptr<FileMd5Path> _md5Info);
  void AddData(std::shared_ptr<FileMd5Path> _md5Info);
  void AddDataIfEmpty(std::shared_ptr<FileMd5Path> _md5Info);

  // Logs the comparison and tells whether the first entry of that name has
  // that md5; an absent md5 (given or listed) equals nothing.
  bool Compare(const OptionalText& name, const OptionalText& md5);
  // The first entry of that name itself, or a fresh record that is not listed.
  std::shared_ptr<FileMd5Path> Contains(const OptionalText& _md5InfoName);
  bool HasName(const OptionalText& _md5InfoName) const;

  // Writes the manifest as the whole file at path (indented when pretty); logs
  // first. A confined path, here and in GetMD5Data, is opened beneath its
  // folder.
  static void SaveData(const engine::fs::FilePath& path, const MD5InfoData& mD5InfoData, bool pretty = true);
  // Reads the manifest at path into AllJsonData::mD5InfoData and returns it;
  // an empty file gives null. A failure leaves the holder as it was. The file
  // is parsed as it is read, never held whole; one over the player's
  // max_file_bytes raises FormatError naming it and the limit. The manifest
  // held before is released on a worker thread.
  static std::shared_ptr<MD5InfoData> GetMD5Data(const engine::fs::FilePath& path);
};
