#include "engine/request.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "engine/errors.h"
#include "engine/frame_loop.h"
#include "engine/player.h"
#include "engine/workers.h"
#include "player_fixture.h"
#include "scripted_requests.h"

namespace {

using engine::Request;
using engine::RequestResult;
using halvo::testing::response;

std::string as_text(const Request::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Awaits a request's send and keeps what the wait gave.
struct SendOutcome {
  bool ended = false;
  std::optional<std::string> failure;
};

engine::Task<void> await_send(Request request, SendOutcome& outcome) {
  try {
    co_await request.send();
  } catch (const engine::RequestError& error) {
    outcome.failure = error.what();
  }
  outcome.ended = true;
}

// The real backend, as the player makes it.
using RequestFileTest = halvo::testing::PlayerTest;

TEST_F(RequestFileTest, FileIsReadOnAWorkerAndFinishedAtTheNextFrame) {
  const std::string path = packaged().write("Code/a.txt", "hello");
  Request request = Request::get(path);
  engine::SendOperation sent = request.send();
  EXPECT_FALSE(request.is_done());
  EXPECT_EQ(request.result(), RequestResult::InProgress);
  EXPECT_EQ(request.error(), std::nullopt);
  player().workers().drain();
  EXPECT_FALSE(sent.is_done()) << "the result waits for the frame loop's delivery phase";
  run_frames(1);
  ASSERT_TRUE(sent.is_done());
  EXPECT_EQ(request.result(), RequestResult::Success);
  EXPECT_FALSE(request.is_http_error());
  EXPECT_FALSE(request.is_network_error());
  EXPECT_EQ(request.error(), std::nullopt);
  EXPECT_EQ(as_text(request.bytes()), "hello");
  EXPECT_EQ(request.text(), "hello");
}

TEST_F(RequestFileTest, UnreadablePathIsAConnectionErrorNamingPathAndReason) {
  restart_player([](engine::PlayerSettings& settings) { settings.max_file_bytes = 4; });
  const std::string fifo = packaged_folder() + "/UpdateAndroidQelvan.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {packaged_folder() + "/missing.bin", "No such file or directory"},
      {packaged_folder(), "Is a directory"},
      {fifo, "not a regular file (a FIFO)"},
      {packaged().write("five.bin", "12345"), "more than the limit of 4 bytes"},
  };
  for (const Case& c : cases) {
    Request request = Request::get(c.path);
    SendOutcome outcome;
    engine::start(await_send(request, outcome));
    ASSERT_TRUE(run_until([&] { return outcome.ended; }));
    EXPECT_EQ(request.result(), RequestResult::ConnectionError);
    EXPECT_TRUE(request.is_network_error());
    EXPECT_FALSE(request.is_http_error());
    const std::string error = request.error().value_or("");
    EXPECT_NE(error.find("'" + c.path + "'"), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(outcome.failure, error);
    EXPECT_TRUE(request.bytes().empty());
  }
}

TEST_F(RequestFileTest, EmptyFileGivesEmptyBytesAndText) {
  const std::string path = packaged().write("empty.txt", "");
  Request request = Request::get(path);
  SendOutcome outcome;
  engine::start(await_send(request, outcome));
  ASSERT_TRUE(run_until([&] { return outcome.ended; }));
  EXPECT_EQ(request.result(), RequestResult::Success);
  EXPECT_TRUE(request.bytes().empty());
  EXPECT_EQ(request.text(), "");
}

TEST_F(RequestFileTest, ImmediateRequestsFinishWithinTheSendOnTheCallingThread) {
  const std::string path = packaged().write("a.txt", "now");
  Request request = Request::get(path);
  {
    engine::ImmediateRequests here;
    EXPECT_TRUE(request.send().await_ready());
  }
  EXPECT_EQ(request.text(), "now");
  Request later = Request::get(path);
  later.send();
  EXPECT_FALSE(later.is_done()) << "the scope ended with its block";
  EXPECT_TRUE(run_until([&] { return later.is_done(); }));
}

TEST_F(RequestFileTest, RequestMadeAndAwaitedOnAWorkerContinuesOnTheMainThread) {
  const std::string path = packaged().write("w.txt", "from a worker");
  std::atomic<bool> ended{false};
  std::string text;
  std::thread::id resumed_on;
  auto body = [&]() -> engine::Task<void> {
    Request request = Request::get(path);
    co_await request.send();
    text = request.text();
    resumed_on = std::this_thread::get_id();
    ended = true;
  };
  player().workers().run([&] { engine::start(body()); });
  ASSERT_TRUE(run_until([&] { return ended.load(); }));
  EXPECT_EQ(text, "from a worker");
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

TEST_F(RequestFileTest, PendingSendIsCancelledWhenThePlayerShutsDown) {
  auto requests = std::make_shared<engine::ScriptedRequestBackend>();
  requests->script("never", response(RequestResult::Success), engine::ScriptedRequestBackend::kNever);
  restart_player([&](engine::PlayerSettings& settings) { settings.requests = requests; });
  bool cancelled = false;
  auto body = [&]() -> engine::Task<void> {
    try {
      co_await Request::get("never").send();
    } catch (const engine::CancelledError&) {
      cancelled = true;
    }
  };
  engine::start(body());
  run_frames(3);
  EXPECT_FALSE(cancelled);
  restart_player();
  EXPECT_TRUE(cancelled);
}

using RequestScriptedTest = halvo::testing::ScriptedRequestTest;

TEST_F(RequestScriptedTest, SendWaitFailsOnEveryErrorResultWithErrorTextAndBody) {
  struct Case {
    engine::RequestResponse given;
    std::optional<std::string> error;    // as the request reports it
    std::optional<std::string> failure;  // of the awaited send
  };
  const Case cases[] = {
      {response(RequestResult::Success, "ok", "ignored on success"), std::nullopt, std::nullopt},
      {response(RequestResult::ConnectionError, "", "refused"), "refused", "refused"},
      {response(RequestResult::ProtocolError, "not here", "HTTP/1.1 404 Not Found"), "HTTP/1.1 404 Not Found",
       "HTTP/1.1 404 Not Found\nnot here"},
      {response(RequestResult::DataProcessingError, " \n\t", "bad data"), "bad data", "bad data"},
      {response(RequestResult::ProtocolError, "body"), std::nullopt, "\nbody"},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string path = "case" + std::to_string(index++);
    requests().script(path, c.given, 2);
    Request request = Request::get(path);
    SendOutcome outcome;
    engine::start(await_send(request, outcome));
    run_frames(1);
    EXPECT_FALSE(outcome.ended) << path;
    EXPECT_EQ(request.error(), std::nullopt) << "none while running";
    run_frames(1);
    EXPECT_TRUE(outcome.ended) << path;
    EXPECT_EQ(request.result(), c.given.result) << path;
    EXPECT_EQ(request.is_http_error(), c.given.result == RequestResult::ProtocolError) << path;
    EXPECT_EQ(request.is_network_error(), c.given.result == RequestResult::ConnectionError) << path;
    EXPECT_EQ(request.error(), c.error) << path;
    EXPECT_EQ(outcome.failure, c.failure) << path;
  }
}

TEST_F(RequestScriptedTest, TextIsDecodedWithTheNamedCharsetElseAsUtf8) {
  struct Case {
    std::string bytes;
    std::string charset;
    std::string text;
  };
  const Case cases[] = {
      {"\xC2\xA3\xC2\xBA", "", "£º"},
      {"\xEF\xBB\xBFhi", "", "hi"},
      {"a\xFF" "b", "", "a\uFFFDb"},
      {"\xA3\xBA", "ISO-8859-1", "£º"},
      {"\x80", "windows-1252", "€"},
      {std::string("\xFF\xFEh\0i\0", 6), "UTF-16", "hi"},
      {"\xE4\xBD\xA0", "utf-8", "你"},
      {"", "UTF-16LE", ""},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string path = "text" + std::to_string(index++);
    requests().script(path, response(RequestResult::Success, c.bytes, std::nullopt, c.charset), 0);
    Request request = Request::get(path);
    request.send();
    EXPECT_EQ(request.text(), c.text) << path << " " << c.charset;
  }
  requests().script("odd", response(RequestResult::Success, "x", std::nullopt, "no-such-charset"), 0);
  Request odd = Request::get("odd");
  odd.send();
  EXPECT_THROW((void)odd.text(), engine::FormatError);
}

TEST_F(RequestScriptedTest, ScriptDecidesAfterHowManyFramesARequestEnds) {
  requests().script("now", response(RequestResult::Success, "0"), 0);
  requests().script("three", response(RequestResult::Success, "3"), 3);
  requests().script("never", response(RequestResult::Success), engine::ScriptedRequestBackend::kNever);
  const std::string unscripted = packaged().write("file.txt", "from disk");
  Request now = Request::get("now");
  Request three = Request::get("three");
  Request never = Request::get("never");
  Request disk = Request::get(unscripted);
  for (Request* request : {&now, &three, &never, &disk}) request->send();
  EXPECT_TRUE(now.is_done());
  EXPECT_FALSE(disk.is_done());
  run_frames(1);
  EXPECT_EQ(disk.text(), "from disk");
  run_frames(1);
  EXPECT_FALSE(three.is_done());
  run_frames(1);
  EXPECT_EQ(three.text(), "3");
  run_frames(20);
  EXPECT_FALSE(never.is_done());
  EXPECT_EQ(requests().fetched(), (std::vector<std::string>{"now", "three", "never", unscripted}));
}

TEST_F(RequestScriptedTest, SendIsOnceAndADisposedRequestKeepsNoResponse) {
  requests().script("slow", response(RequestResult::Success, "late"), 2);
  requests().script("fast", response(RequestResult::Success, "bytes"), 0);
  Request fast = Request::get("fast");
  fast.send();
  EXPECT_THROW(fast.send(), engine::Error);
  EXPECT_EQ(fast.take_bytes().size(), 5u);
  EXPECT_TRUE(fast.bytes().empty()) << "taken";
  fast.dispose();
  fast.dispose();
  EXPECT_TRUE(fast.is_done());
  EXPECT_THROW((void)fast.bytes(), engine::Error);
  EXPECT_THROW((void)fast.text(), engine::Error);

  Request slow = Request::get("slow");
  slow.send();
  slow.dispose();
  run_frames(3);
  EXPECT_FALSE(slow.is_done()) << "the answer of a disposed request is dropped";

  Request unsent = Request::get("fast");
  unsent.dispose();
  EXPECT_THROW(unsent.send(), engine::Error);
}

TEST_F(RequestScriptedTest, LoaderStartsItsRequestWhenMade) {
  requests().script("bad", response(RequestResult::ConnectionError, "", "refused"), 1);
  requests().script("good", response(RequestResult::Success, "x"), 1);
  engine::FileLoader bad("bad");
  engine::FileLoader good("good");
  EXPECT_EQ(requests().fetched(), (std::vector<std::string>{"bad", "good"}));
  EXPECT_FALSE(bad.is_done());
  EXPECT_EQ(bad.error(), std::nullopt);
  run_frames(1);
  EXPECT_TRUE(bad.is_done());
  EXPECT_EQ(bad.error(), "refused");
  EXPECT_TRUE(good.is_done());
  EXPECT_EQ(good.error(), std::nullopt);
  good.dispose();
  EXPECT_TRUE(good.is_done());
}

}  // namespace
