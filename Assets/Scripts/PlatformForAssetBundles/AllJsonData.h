#pragma once
// Holder of the current MD5 manifest.

#include <memory>

#include "MD5InfoData.h"

class AllJsonData {
 public:
  // Replaced by every successful MD5InfoData::GetMD5Data; null after an empty file.
  static std::shared_ptr<MD5InfoData> mD5InfoData;

  AllJsonData() = default;
};
