#include "name_table.h"

#include <bit>

namespace engine {

// A load of at most three quarters keeps the probes short.
NameTable::NameTable(std::size_t count) : slots_(std::bit_ceil(count + count / 3 + 1)) {}

}  // namespace engine
