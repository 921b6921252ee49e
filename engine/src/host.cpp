/*
 * Makes the default host bridge a null pointer, whatever the settings.
 */
#include "engine/host.h"

namespace engine {

std::shared_ptr<HostBridge> make_default_host_bridge(const PlayerSettings&) { return nullptr; }

}  // namespace engine
