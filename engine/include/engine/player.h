#pragma once
// One Player holds the whole platform of a process: settings, clocks, frame
// loop, log, application facts, preferences, workers, requests, screen,
// GUI, host bridge, script runtime and scene. player() is the current one:
// the one made last, until it is destroyed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/app.h"

namespace engine {

class Clock;
class FrameLoop;
class Gui;
class HostBridge;
class Log;
class Preferences;
class RequestBackend;
class Scene;
class ScriptRuntime;
class Screen;
class Workers;
class LogSink;

struct PlayerSettings {
  std::string packaged_data_folder;  // read-only packaged files
  std::string data_folder;           // writable, per installation
  std::string preferences_file;      // empty: data_folder + "/preferences.sqlite"
  std::string application_identifier = "com.halvo.player";
  PlatformKind platform = PlatformKind::LinuxPlayer;
  std::string culture = "en-US";
  int screen_width = 1920;
  int screen_height = 1080;
  std::shared_ptr<Clock> clock;                 // null: a steady clock
  std::shared_ptr<RequestBackend> requests;     // null: packaged files read on worker threads
  std::shared_ptr<HostBridge> host;             // null: the platform kind's own (simulated on Android)
  std::map<std::string, std::string> host_answers;  // what the simulated Android host answers
  // Android: shared external storage, which loaded code may read once the
  // host grants READ_EXTERNAL_STORAGE; empty: none.
  std::string external_storage_folder;
  UrlHandler url_handler;                       // null: the system handler
  bool console_log = true;                      // log to stdout/stderr
  std::vector<std::shared_ptr<LogSink>> log_sinks;  // further sinks, there from the first line
  unsigned worker_threads = 4;
  // Limits that no real installation reaches: the largest file read whole
  // (code modules, metadata images, manifests, packaged-file reads) and the
  // most bytes one gzip stream may inflate to. Beyond them the read or the
  // inflation fails with a format error before the memory is taken.
  std::uint64_t max_file_bytes = std::uint64_t{256} << 20;
  std::uint64_t max_inflated_bytes = std::uint64_t{256} << 20;
};

class Player {
 public:
  explicit Player(PlayerSettings settings);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  const PlayerSettings& settings() const { return settings_; }
  Clock& clock() { return *clock_; }
  Log& log() { return *log_; }
  FrameLoop& loop() { return *loop_; }
  Application& app() { return *app_; }
  Preferences& prefs() { return *prefs_; }
  Workers& workers() { return *workers_; }
  RequestBackend& requests() { return *requests_; }
  Screen& screen() { return *screen_; }
  Gui& gui() { return *gui_; }
  // Null where the platform has no host bridge.
  HostBridge* host() { return host_.get(); }
  ScriptRuntime& script() { return *script_; }
  Scene& scene() { return *scene_; }

  // One frame.
  void tick();

 private:
  void build();

  PlayerSettings settings_;
  std::shared_ptr<Clock> clock_;
  std::unique_ptr<Log> log_;
  std::shared_ptr<LogSink> console_sink_;
  std::unique_ptr<Application> app_;
  std::unique_ptr<Preferences> prefs_;
  std::unique_ptr<FrameLoop> loop_;
  std::unique_ptr<Workers> workers_;
  std::shared_ptr<RequestBackend> requests_;
  std::unique_ptr<Screen> screen_;
  std::unique_ptr<Gui> gui_;
  std::shared_ptr<HostBridge> host_;
  std::unique_ptr<ScriptRuntime> script_;
  std::unique_ptr<Scene> scene_;
};

// The current player; raises Error when there is none.
Player& player();
Player* current_player();

}  // namespace engine
