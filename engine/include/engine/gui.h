#pragma once
// The immediate-mode GUI.

namespace engine {

class Gui {
 public:
  Gui() = default;
};

}  // namespace engine
