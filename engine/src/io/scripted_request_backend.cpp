/*
 * Answers requests from scripted responses, or from a file when the path has no script, and can
 * hold an answer back for some frames. fetch() and fetch_now() both go through script_for(), which
 * logs the path and copies the script out under the mutex, so one script can answer many requests.
 * A delayed answer travels through the frame loop, posting itself again until its count is down to
 * 1.
 */
#include "engine/frame_loop.h"
#include "engine/player.h"
#include "engine/request.h"

namespace engine {

namespace {

void deliver_after(int frames, std::shared_ptr<RequestResponse> response, RequestBackend::Delivery deliver) {
  // Work posted during a delivery phase runs in the next frame's.
  player().loop().post([frames, response, deliver] {
    // Starting with frames at 3, the posted work runs with 3, 2 and then 1, and delivers on that
    // third run.
    if (frames == 1) {
      deliver(std::move(*response));
    } else {
      deliver_after(frames - 1, response, deliver);
    }
  });
}

}  // namespace

void ScriptedRequestBackend::script(const std::string& path, RequestResponse response, int frames) {
  std::lock_guard lock(mutex_);
  scripts_[path] = Script{std::move(response), frames};
}

std::vector<std::string> ScriptedRequestBackend::fetched() const {
  std::lock_guard lock(mutex_);
  return fetched_;
}

ScriptedRequestBackend::Script ScriptedRequestBackend::script_for(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    fetched_.push_back(path);
    auto found = scripts_.find(path);
    if (found != scripts_.end()) return found->second;
  }
  // The file is read after the lock is released, so slow disk access does not hold up other
  // threads. Its answer takes one frame.
  return Script{read_file_response(path, player().settings().max_file_bytes), 1};
}

void ScriptedRequestBackend::fetch(const std::string& path, Delivery deliver) {
  Script script = script_for(path);
  // Tested before the range check below, so that kNever cannot pass for an immediate answer
  // whatever its value. The callback is dropped uncalled.
  if (script.frames == kNever) return;
  if (script.frames <= 0) {
    deliver(std::move(script.response));
    return;
  }
  deliver_after(script.frames, std::make_shared<RequestResponse>(std::move(script.response)), std::move(deliver));
}

// The script's delay plays no part here: even a kNever script answers at once.
RequestResponse ScriptedRequestBackend::fetch_now(const std::string& path) { return script_for(path).response; }

}  // namespace engine
