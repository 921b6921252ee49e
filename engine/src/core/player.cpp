#include "engine/player.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "engine/clock.h"
#include "engine/errors.h"
#include "engine/frame_loop.h"
#include "engine/fs.h"
#include "engine/gui.h"
#include "engine/host.h"
#include "engine/log.h"
#include "engine/prefs.h"
#include "engine/request.h"
#include "engine/scene.h"
#include "engine/screen.h"
#include "engine/script.h"
#include "engine/workers.h"

namespace engine {

namespace {
std::atomic<Player*> g_current{nullptr};
}

Player::Player(PlayerSettings settings) : settings_(std::move(settings)) {
  // Current from the start: the pieces made below may already ask for it.
  Player* previous = g_current.exchange(this);
  try {
    build();
  } catch (...) {
    g_current.store(previous);
    throw;
  }
}

void Player::build() {
  // libzip converts every entry's time with mktime, and glibc reads the zone
  // file anew at each call while TZ is unset: naming the same zone lets it
  // read the file once. Done before this player starts any thread.
  static std::once_flag zone_pinned;
  std::call_once(zone_pinned, [] { ::setenv("TZ", ":/etc/localtime", 0); });
  clock_ = settings_.clock ? settings_.clock : std::make_shared<SteadyClock>();
  log_ = std::make_unique<Log>();
  if (settings_.console_log) {
    console_sink_ = std::make_shared<ConsoleSink>();
    log_->add_sink(console_sink_);
  }
  for (const auto& sink : settings_.log_sinks) log_->add_sink(sink);
  if (!settings_.data_folder.empty()) fs::create_directory(settings_.data_folder);
  app_ = std::make_unique<Application>(settings_, *clock_);
  std::string preferences_file = settings_.preferences_file;
  if (preferences_file.empty()) preferences_file = settings_.data_folder + "/preferences.sqlite";
  prefs_ = std::make_unique<Preferences>(preferences_file);
  loop_ = std::make_unique<FrameLoop>(*clock_, *log_);
  workers_ = std::make_unique<Workers>(settings_.worker_threads);
  requests_ = settings_.requests ? settings_.requests : make_file_request_backend(*this);
  screen_ = std::make_unique<Screen>(settings_.screen_width, settings_.screen_height);
  gui_ = std::make_unique<Gui>();
  host_ = settings_.host ? settings_.host : make_default_host_bridge(settings_);
  script_ = std::make_unique<ScriptRuntime>(*this);
  scene_ = std::make_unique<Scene>();
  loop_->set_update_hook([this] { scene_->update(); });
  loop_->set_gui_hook([this] {
    gui_->begin_pass();
    scene_->gui();
  });
}

Player::~Player() {
  log_->flush();
  // Bodies still waiting unwind first; then nothing posts any more and the
  // pieces go in reverse order of their use.
  log_->set_muted(true);
  loop_->shutdown();
  workers_.reset();
  loop_->shutdown();
  scene_.reset();
  script_.reset();
  requests_.reset();
  Player* self = this;
  g_current.compare_exchange_strong(self, nullptr);
}

void Player::tick() {
  loop_->tick();
  log_->flush();
}

Player* current_player() { return g_current.load(); }

Player& player() {
  Player* current = g_current.load();
  if (!current) throw Error("no player is running");
  return *current;
}

}  // namespace engine
