#pragma once
// The immediate-mode GUI.

namespace engine {

class Gui {
 public:
  Gui() = default;
  // Called by the frame loop before the components' GUI callbacks.
  void begin_pass() {}
};

}  // namespace engine
