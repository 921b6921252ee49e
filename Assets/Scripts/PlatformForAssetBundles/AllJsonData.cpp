#include "AllJsonData.h"

std::shared_ptr<MD5InfoData> AllJsonData::mD5InfoData = std::make_shared<MD5InfoData>();
