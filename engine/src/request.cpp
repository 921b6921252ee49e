/*
 * Hands out a new default-constructed RequestBackend at each call, whichever player is passed.
 */
#include "engine/request.h"

namespace engine {

std::shared_ptr<RequestBackend> make_file_request_backend(Player&) { return std::make_shared<RequestBackend>(); }

}  // namespace engine
