#include "player_fixture.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

#include "engine/workers.h"

namespace halvo::testing {

namespace stdfs = std::filesystem;

TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  std::random_device random;
  path_ = (stdfs::temp_directory_path() /
           ("halvo-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
            std::to_string(random())))
              .string();
  stdfs::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code error;
  stdfs::remove_all(path_, error);
}

std::string TempFolder::write(const std::string& relative, std::string_view content) const {
  stdfs::path full = stdfs::path(path_) / relative;
  stdfs::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return full.string();
}

void PlayerTest::SetUp() { make_player({}); }

void PlayerTest::TearDown() { player_.reset(); }

void PlayerTest::restart_player(const std::function<void(engine::PlayerSettings&)>& change) {
  player_.reset();
  make_player(change);
}

void PlayerTest::make_player(const std::function<void(engine::PlayerSettings&)>& change) {
  clock_ = std::make_shared<engine::ManualClock>();
  capture_ = std::make_shared<engine::CaptureSink>();
  engine::PlayerSettings settings;
  settings.packaged_data_folder = packaged_.path();
  settings.data_folder = data_.path();
  settings.clock = clock_;
  settings.console_log = false;
  settings.log_sinks.push_back(capture_);
  customize(settings);
  if (change) change(settings);
  player_ = std::make_unique<engine::Player>(settings);
}

void PlayerTest::run_frames(int n, double dt) {
  for (int i = 0; i < n; ++i) {
    // Work a worker is doing (a file read, an archive open) gets a moment
    // of real time to end before the frame, so that on a busy machine the
    // frames and the manual clock do not run ahead of it. A worker that
    // waits for the frame loop itself only costs the moment.
    player_->workers().drain_for(std::chrono::milliseconds(2));
    clock_->advance(dt);
    player_->tick();
  }
}

bool PlayerTest::run_until(const std::function<bool()>& done, int max_frames, double dt) {
  for (int i = 0; i < max_frames; ++i) {
    if (done()) return true;
    run_frames(1, dt);
  }
  return done();
}

}  // namespace halvo::testing
