#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "engine/frame_loop.h"
#include "engine/player.h"
#include "engine/request.h"
#include "engine/workers.h"

namespace engine {

namespace {

RequestResponse connection_error(const std::string& what, const std::string& path, int error_number) {
  RequestResponse response;
  response.result = RequestResult::ConnectionError;
  response.error = what + " '" + path + "': " + std::generic_category().message(error_number);
  return response;
}

class FileRequestBackend final : public RequestBackend {
 public:
  explicit FileRequestBackend(Player& player) : player_(player) {}

  void fetch(const std::string& path, Delivery deliver) override {
    auto read = [&loop = player_.loop(), path, deliver = std::move(deliver)] {
      auto response = std::make_shared<RequestResponse>(read_file_response(path));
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

  RequestResponse fetch_now(const std::string& path) override { return read_file_response(path); }

 private:
  Player& player_;
};

}  // namespace

RequestResponse read_file_response(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return connection_error("cannot open", path, errno);
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    return connection_error("cannot read", path, EISDIR);
  }
  // The size is only a hint: the bytes count as they arrive. One spare byte
  // lets the final read see the end without growing the buffer.
  RequestResponse response;
  Request::Bytes& bytes = response.bytes;
  bytes.resize(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t count = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      const int error_number = errno;
      ::close(fd);
      return connection_error("cannot read", path, error_number);
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  ::close(fd);
  bytes.resize(filled);
  return response;
}

std::shared_ptr<RequestBackend> make_file_request_backend(Player& player) {
  return std::make_shared<FileRequestBackend>(player);
}

}  // namespace engine
