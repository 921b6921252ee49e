#pragma once
// The on-screen log console: while enabled it keeps the newest log lines,
// cut into chunks of at most 120 UTF-16 code units, and draws them as one
// label in the upper-left part of the screen.

#include <deque>
#include <string>
#include <vector>

#include "engine/log.h"
#include "engine/scene.h"

class ConsoleToSceen final : public engine::Component {
 public:
  // Requested font size of the label; it is drawn at 10 or more.
  int fontSize = 15;

  std::string_view type_name() const override { return "ConsoleToSceen"; }
  std::shared_ptr<engine::Component> clone() const override;
  void load_fields(const engine::FieldSource& fields) override;

  // The log event's handler; only the text is read.
  void Log(const std::string& logString, const std::string& stackTrace, engine::LogLevel type);

 protected:
  void on_enable() override;
  void on_disable() override;
  void on_gui() override;

 private:
  static constexpr int maxLines = 50;
  static constexpr int maxLineLength = 120;

  std::string _logStr;
  std::deque<std::string> _lines;
  // One per enabling, removed one per disabling.
  std::vector<engine::Log::Subscription> subscriptions_;
};
