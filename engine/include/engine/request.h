#pragma once
// Packaged-file requests.

#include <memory>

namespace engine {

class Player;

class RequestBackend {
 public:
  virtual ~RequestBackend() = default;
};

// Reads files on worker threads and delivers the results to the frame loop.
std::shared_ptr<RequestBackend> make_file_request_backend(Player& player);

}  // namespace engine
