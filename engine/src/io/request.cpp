/*
 * Sends a request once and hands its outcome to whoever polls or awaits it. A Request, its
 * SendOperation and the backend's callback share one RequestState, whose mutex guards everything
 * in it that changes. The backend's response enters through finish(), which sets done; the
 * operation waits on that flag and, once resumed, throws RequestError unless the result is
 * Success. Bodies stay raw bytes until text() or a failure message decodes them.
 */
#include "engine/request.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cctype>
#include <mutex>

#include "engine/errors.h"
#include "engine/player.h"

namespace engine {

namespace detail {

struct RequestState {
  explicit RequestState(std::string request_path) : path(std::move(request_path)) {}

  void finish(RequestResponse&& response) {
    std::lock_guard lock(mutex);
    // The first response wins. One that comes after dispose() is dropped, so it cannot refill the
    // bytes that were released.
    if (disposed || done) return;
    result = response.result;
    bytes = std::move(response.bytes);
    if (result != RequestResult::Success) error = std::move(response.error);
    charset = std::move(response.charset);
    done = true;
  }

  // Callers already hold the mutex, which is not recursive, so locking it here would deadlock.
  void require_live() const {
    if (disposed) throw Error("the request for '" + path + "' was disposed");
  }

  const std::string path;
  mutable std::mutex mutex;
  bool sent = false;
  bool done = false;
  bool disposed = false;
  RequestResult result = RequestResult::InProgress;
  Request::Bytes bytes;
  std::optional<std::string> error;
  std::string charset;
};

}  // namespace detail

namespace {

// A depth rather than a flag, so that scopes can nest: after two are opened and one is closed it
// is 1, and still active. Each thread has its own count.
thread_local int g_immediate_depth = 0;

std::string decode(const Request::Bytes& bytes, const std::string& charset) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(charset.empty() ? "UTF-8" : charset.c_str(), &status);
  if (U_FAILURE(status)) throw FormatError("unknown character set '" + charset + "'");
  icu::UnicodeString text(reinterpret_cast<const char*>(bytes.data()), static_cast<int32_t>(bytes.size()), converter,
                          status);
  // Closed before the status is looked at, so that a failed conversion does not leak the
  // converter.
  ucnv_close(converter);
  if (U_FAILURE(status)) throw FormatError("cannot decode the response as '" + charset + "'");
  // Drops a byte order mark: the UTF-8 bytes EF BB BF 68 69 give "hi".
  if (text.length() > 0 && text.charAt(0) == 0xFEFF) text.remove(0, 1);
  std::string utf8;
  text.toUTF8String(utf8);
  return utf8;
}

bool blank(const std::string& text) {
  // The bytes are read as unsigned char because std::isspace is undefined for negative values
  // other than EOF. Empty text counts as blank.
  for (unsigned char c : text) {
    if (!std::isspace(c)) return false;
  }
  return true;
}

}  // namespace

ImmediateRequests::ImmediateRequests() { ++g_immediate_depth; }
ImmediateRequests::~ImmediateRequests() { --g_immediate_depth; }
bool ImmediateRequests::active() { return g_immediate_depth > 0; }

// The wait's predicate holds the state by shared_ptr instead of going through this operation, so
// it does not depend on where the operation lives.
SendOperation::SendOperation(std::shared_ptr<detail::RequestState> state, FrameLoop& loop)
    : state_(state),
      wait_(
          loop,
          [state] {
            std::lock_guard lock(state->mutex);
            return state->done;
          },
          true) {}

bool SendOperation::is_done() const {
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

void SendOperation::await_resume() {
  wait_.await_resume();
  std::string message;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->result == RequestResult::Success) return;
    message = state_->error.value_or(std::string());
    try {
      // The error "E" with the body "gone" becomes two lines, "E" and "gone"; a blank body leaves
      // "E" alone.
      std::string text = decode(state_->bytes, state_->charset);
      if (!blank(text)) message += "\n" + text;
    } catch (const FormatError&) {
      // An undecodable body adds nothing to the error text.
    }
  }
  throw RequestError(message);
}

Request Request::get(std::string path) { return Request(std::make_shared<detail::RequestState>(std::move(path))); }

const std::string& Request::path() const { return state_->path; }

SendOperation Request::send() {
  {
    // The lock ends before the backend is called, because a backend may deliver inside fetch() and
    // finish() takes the same mutex. With sent already set, a second send() throws even while the
    // response is pending.
    std::lock_guard lock(state_->mutex);
    state_->require_live();
    if (state_->sent) throw Error("the request for '" + state_->path + "' was already sent");
    state_->sent = true;
  }
  RequestBackend& backend = player().requests();
  if (ImmediateRequests::active()) {
    state_->finish(backend.fetch_now(state_->path));
  } else {
    backend.fetch(state_->path, [state = state_](RequestResponse&& response) { state->finish(std::move(response)); });
  }
  return SendOperation(state_, player().loop());
}

bool Request::is_done() const {
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

RequestResult Request::result() const {
  std::lock_guard lock(state_->mutex);
  return state_->result;
}

bool Request::is_http_error() const { return result() == RequestResult::ProtocolError; }

bool Request::is_network_error() const { return result() == RequestResult::ConnectionError; }

std::optional<std::string> Request::error() const {
  std::lock_guard lock(state_->mutex);
  return state_->error;
}

const Request::Bytes& Request::bytes() const {
  std::lock_guard lock(state_->mutex);
  state_->require_live();
  return state_->bytes;
}

Request::Bytes Request::take_bytes() {
  std::lock_guard lock(state_->mutex);
  state_->require_live();
  // Leaves an empty body behind, which is what a later bytes() or text() then sees.
  return std::exchange(state_->bytes, {});
}

std::string Request::text() const {
  std::lock_guard lock(state_->mutex);
  state_->require_live();
  return decode(state_->bytes, state_->charset);
}

// Afterwards the body accessors and send() throw, while is_done(), result() and error() can still
// be called. Calling it twice does no harm.
void Request::dispose() {
  std::lock_guard lock(state_->mutex);
  state_->disposed = true;
  state_->bytes = {};
}

}  // namespace engine
