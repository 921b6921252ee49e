/*
 * Turns an exception that nobody caught into a log line, or into nothing if it is a cancellation;
 * without a player the text goes to stderr.
 */
#include "engine/task.h"

#include <cstdio>

#include "engine/frame_loop.h"
#include "engine/log.h"
#include "engine/player.h"

namespace engine::detail {

std::optional<std::string> unhandled_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CancelledError&) {
    return std::nullopt;
  } catch (const std::exception& exception) {
    return "Unhandled exception: " + std::string(exception.what());
  } catch (...) {
    return "Unhandled exception: a failure that is no std::exception";
  }
}

void report_unhandled(std::exception_ptr failure, std::string_view body) noexcept {
  try {
    std::optional<std::string> text = unhandled_text(failure);
    if (!text) return;
    Player* current = current_player();
    if (!current) {
      std::fprintf(stderr, "%s\n", text->c_str());
      return;
    }
    Log& log = current->log();
    if (log.on_main_thread()) {
      log.write(LogLevel::Exception, *text, body);
    } else {
      // Log handlers are called on the main thread only, so the line is posted there. The body
      // name is copied because its view may not outlive this call.
      current->loop().post(
          [&log, line = std::move(*text), body = std::string(body)] { log.write(LogLevel::Exception, line, body); });
    }
  } catch (...) {
    // Out of memory while reporting: nothing more can be done.
  }
}

}  // namespace engine::detail
