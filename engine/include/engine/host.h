#pragma once
// The host bridge (the Android host of the player).

#include <memory>

namespace engine {

struct PlayerSettings;

class HostBridge {
 public:
  virtual ~HostBridge() = default;
};

// The simulated host on the Android player kind; null on every other kind.
std::shared_ptr<HostBridge> make_default_host_bridge(const PlayerSettings& settings);

}  // namespace engine
