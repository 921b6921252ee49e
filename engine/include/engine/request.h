#pragma once
// Packaged-file requests: a GET on a path, sent once, finished by the
// player's request backend at a later frame's delivery phase (or within the
// send while ImmediateRequests is alive on the sending thread). A request
// may be created and sent on any thread; its state is published to other
// threads when its completion flag is set.

#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/frame_loop.h"

namespace engine {

class Player;

enum class RequestResult {
  InProgress = 0,
  Success = 1,
  ConnectionError = 2,
  ProtocolError = 3,
  DataProcessingError = 4,
};

// What a backend answers for one request.
struct RequestResponse {
  RequestResult result = RequestResult::Success;
  engine::Bytes bytes;
  std::optional<std::string> error;  // dropped on success
  std::string charset;               // empty: UTF-8
};

class RequestBackend {
 public:
  using Delivery = std::function<void(RequestResponse&& response)>;

  virtual ~RequestBackend() = default;
  // Answers later: calls deliver once, on the main thread, in a delivery
  // phase of the frame loop. Any thread.
  virtual void fetch(const std::string& path, Delivery deliver) = 0;
  // Answers on the spot, on the calling thread.
  virtual RequestResponse fetch_now(const std::string& path) = 0;
};

// Reads files on worker threads and delivers the results to the frame loop.
std::shared_ptr<RequestBackend> make_file_request_backend(Player& player);

// The whole file at path, or a connection error whose text names the path
// and the reason: the system's, or a file of more than max_bytes.
RequestResponse read_file_response(const std::string& path, std::uint64_t max_bytes);

// For tests: per path, after how many frames and with which response a
// request ends. A path without a script is read from the file system and
// answered at the next frame. Immediate requests get their answer at once.
class ScriptedRequestBackend final : public RequestBackend {
 public:
  static constexpr int kNever = -1;

  // frames: 0 ends the request within its send; kNever leaves it running.
  void script(const std::string& path, RequestResponse response, int frames = 1);
  // Every path fetched, in order.
  std::vector<std::string> fetched() const;

  void fetch(const std::string& path, Delivery deliver) override;
  RequestResponse fetch_now(const std::string& path) override;

 private:
  struct Script {
    RequestResponse response;
    int frames;
  };
  Script script_for(const std::string& path);

  mutable std::mutex mutex_;
  std::map<std::string, Script> scripts_;
  std::vector<std::string> fetched_;
};

// While one is alive on a thread, requests sent from that thread are
// answered within send() through the backend's fetch_now, without the frame
// loop: for callers that must hold the answer before they return.
class ImmediateRequests {
 public:
  ImmediateRequests();
  ~ImmediateRequests();
  ImmediateRequests(const ImmediateRequests&) = delete;
  ImmediateRequests& operator=(const ImmediateRequests&) = delete;

  static bool active();
};

namespace detail {
struct RequestState;
}

// The frame-loop wait of a sent request. Awaiting it ends once the request
// has finished (at once on the main thread when it already has; a body
// waiting on another thread always resumes on the main thread) and fails with RequestError on a connection, protocol or
// data-processing error: the error text, then a line break and the response
// text when that is not blank.
class SendOperation {
 public:
  bool is_done() const;
  bool await_ready() { return wait_.await_ready(); }
  void await_suspend(std::coroutine_handle<> awaiting) { wait_.await_suspend(awaiting); }
  void await_resume();

 private:
  friend class Request;
  SendOperation(std::shared_ptr<detail::RequestState> state, FrameLoop& loop);

  std::shared_ptr<detail::RequestState> state_;
  FrameLoop::WaitAwaiter wait_;
};

// A handle: copies share one request.
class Request {
 public:
  using Bytes = engine::Bytes;

  static Request get(std::string path);

  const std::string& path() const;
  // Starts the request; once.
  SendOperation send();

  bool is_done() const;
  RequestResult result() const;
  bool is_http_error() const;     // protocol error
  bool is_network_error() const;  // connection error
  // None while the request runs and after a success.
  std::optional<std::string> error() const;

  // The response; empty while the request runs. These raise once the
  // request is disposed.
  const Bytes& bytes() const;
  // Moves the response bytes out; later reads see none.
  Bytes take_bytes();
  // Decoded with the charset the response names, else as UTF-8; a leading
  // byte-order mark is dropped. An unknown charset raises FormatError.
  std::string text() const;

  // Lets go of the response; a running request's answer is dropped.
  void dispose();

 private:
  explicit Request(std::shared_ptr<detail::RequestState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::RequestState> state_;
};

// The older loader object: starts the same GET when it is made.
class FileLoader {
 public:
  explicit FileLoader(std::string path) : request_(Request::get(std::move(path))) { request_.send(); }

  bool is_done() const { return request_.is_done(); }
  // None while loading and after a success.
  std::optional<std::string> error() const { return request_.error(); }
  void dispose() { request_.dispose(); }

 private:
  Request request_;
};

}  // namespace engine
