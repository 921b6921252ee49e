#include "engine/errors.h"
#include "engine/frame_loop.h"
#include "engine/fs.h"
#include "engine/player.h"
#include "engine/request.h"
#include "engine/workers.h"

namespace engine {

namespace {

class FileRequestBackend final : public RequestBackend {
 public:
  explicit FileRequestBackend(Player& player) : player_(player) {}

  void fetch(const std::string& path, Delivery deliver) override {
    auto read = [&loop = player_.loop(), max_bytes = player_.settings().max_file_bytes, path,
                 deliver = std::move(deliver)] {
      auto response = std::make_shared<RequestResponse>(read_file_response(path, max_bytes));
      loop.post([deliver, response] { deliver(std::move(*response)); });
    };
    // A worker that sends reads the file itself: the other workers may all be
    // waiting for reads like this one.
    if (player_.workers().on_worker_thread()) {
      read();
    } else {
      player_.workers().run(std::move(read));
    }
  }

  RequestResponse fetch_now(const std::string& path) override {
    return read_file_response(path, player_.settings().max_file_bytes);
  }

 private:
  Player& player_;
};

}  // namespace

RequestResponse read_file_response(const std::string& path, std::uint64_t max_bytes) {
  RequestResponse response;
  try {
    response.bytes = fs::read_all_bytes(path, max_bytes);
  } catch (const Error& failure) {
    // Nothing could be fetched: a missing, unreadable or oversized file alike.
    response.result = RequestResult::ConnectionError;
    response.error = failure.what();
  }
  return response;
}

std::shared_ptr<RequestBackend> make_file_request_backend(Player& player) {
  return std::make_shared<FileRequestBackend>(player);
}

}  // namespace engine
