#pragma once
// A fresh player for each test: manual clock, temporary folders, a log
// capture, and helpers that run frames.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/clock.h"
#include "engine/log.h"
#include "engine/player.h"

namespace halvo::testing {

// A folder under the system's temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file (and its folders) under this folder; returns its full path.
  std::string write(const std::string& relative, std::string_view content) const;

 private:
  std::string path_;
};

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Called before each player is made; tests change the settings here.
  virtual void customize(engine::PlayerSettings& settings) { (void)settings; }
  // Replaces the player by a new one over the same folders.
  void restart_player(const std::function<void(engine::PlayerSettings&)>& change = {});

  engine::Player& player() { return *player_; }
  engine::ManualClock& clock() { return *clock_; }
  const std::string& packaged_folder() const { return packaged_.path(); }
  const std::string& data_folder() const { return data_.path(); }
  const TempFolder& packaged() const { return packaged_; }
  const TempFolder& data() const { return data_; }

  // Advances the manual clock by dt seconds, then runs one frame; n times.
  void run_frames(int n, double dt = 1.0 / 64.0);
  // Runs frames until done() holds; false when max_frames passed first.
  bool run_until(const std::function<bool()>& done, int max_frames = 10000, double dt = 1.0 / 64.0);

  std::vector<std::string> log_texts() const { return capture_->texts(); }
  std::vector<engine::LogLine> log_lines() const { return capture_->lines(); }
  void clear_log() { capture_->clear(); }

 private:
  void make_player(const std::function<void(engine::PlayerSettings&)>& change);

  TempFolder packaged_;
  TempFolder data_;
  std::shared_ptr<engine::ManualClock> clock_;
  std::shared_ptr<engine::CaptureSink> capture_;
  std::unique_ptr<engine::Player> player_;
};

}  // namespace halvo::testing
