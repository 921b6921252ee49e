#pragma once
// The record that AsyncFileInfoMain::FileExistsIE reports into. The caller
// sets path; the routine sets isOver and then returnValue (a bool) in its
// last step.

#include <any>
#include <string>

class FileOperateMain {
 public:
  std::string path;
  bool isFileExit = false;
  bool isOver = false;
  std::any returnValue;
};
