#pragma once
// Holds no data; its use keeps generic instantiations compiled ahead of time.

class AOTGenericReferences {
 public:
  void RefMethods();
};
