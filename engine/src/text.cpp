// Placeholder until the ICU helpers land.
#include "engine/text.h"

namespace engine {

const char* bool_text(bool value) { return value ? "True" : "False"; }

}  // namespace engine
