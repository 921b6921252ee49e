#pragma once
// A player whose packaged-file requests are scripted per path (unscripted
// paths are read from the file system and answered at the next frame),
// with helpers for the shell's packaged-file reads.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/log.h"
#include "engine/request.h"
#include "player_fixture.h"

namespace halvo::testing {

class ScriptedRequestTest : public PlayerTest {
 protected:
  void SetUp() override;
  void customize(engine::PlayerSettings& settings) override { settings.requests = requests_; }

  engine::ScriptedRequestBackend& requests() { return *requests_; }
  // The packaged-data folder as the shell names it: with a trailing "/".
  std::string packaged_prefix() const { return packaged_folder() + "/"; }

  // The log as "I text" (informational) and "E text" (error) lines.
  std::vector<std::string> leveled_log() const;

  // Runs work on a thread of its own while the frame loop runs, until the
  // work has returned.
  void run_off_main_thread(const std::function<void()>& work, double dt = 1.0 / 64.0);
  // The same on one of the player's workers.
  void run_on_worker(const std::function<void()>& work, double dt = 1.0 / 64.0);

 private:
  void run_frames_until_set(const std::atomic<bool>& returned, double dt);

  std::shared_ptr<engine::ScriptedRequestBackend> requests_ = std::make_shared<engine::ScriptedRequestBackend>();
};

engine::RequestResponse response(engine::RequestResult result, std::string body = {},
                                 std::optional<std::string> error = std::nullopt, std::string charset = {});

}  // namespace halvo::testing
