#include "scripted_requests.h"

#include <chrono>

#include "engine/workers.h"
#include "shell_statics.h"

namespace halvo::testing {

void ScriptedRequestTest::SetUp() {
  PlayerTest::SetUp();
  // The folder caches are process-wide; this test's player has its own folders.
  ShellStatics::reset();
}

void ScriptedRequestTest::run_frames_until_set(const std::atomic<bool>& returned, double dt) {
  // Give the other thread real time between frames, so that a fast frame
  // loop cannot run the manual clock past a read's deadline before the
  // other thread has had a chance to send it.
  for (int frame = 0; frame < 100000 && !returned.load(); ++frame) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    run_frames(1, dt);
  }
  ASSERT_TRUE(returned.load()) << "the work did not return";
}

void ScriptedRequestTest::run_off_main_thread(const std::function<void()>& work, double dt) {
  std::atomic<bool> returned{false};
  std::thread thread([&] {
    work();
    returned = true;
  });
  run_frames_until_set(returned, dt);
  thread.join();
}

void ScriptedRequestTest::run_on_worker(const std::function<void()>& work, double dt) {
  std::atomic<bool> returned{false};
  player().workers().run([&] {
    work();
    returned = true;
  });
  run_frames_until_set(returned, dt);
}

std::vector<std::string> ScriptedRequestTest::leveled_log() const {
  std::vector<std::string> texts;
  for (const engine::LogLine& line : log_lines()) {
    texts.push_back((line.level == engine::LogLevel::Error ? "E " : line.level == engine::LogLevel::Log ? "I " : "? ") +
                    line.text);
  }
  return texts;
}

engine::RequestResponse response(engine::RequestResult result, std::string body, std::optional<std::string> error,
                                 std::string charset) {
  return engine::RequestResponse{result, engine::Request::Bytes(body.begin(), body.end()), std::move(error),
                                 std::move(charset)};
}

}  // namespace halvo::testing
