/*
 * Turns an exception that nothing caught into one line of text: it is rethrown to learn its type,
 * a cancellation is dropped, and the rest goes to the current player's log, or to stderr if there
 * is no player or logging throws.
 */
#include "engine/task.h"

#include <cstdio>
#include <string>

#include "engine/log.h"
#include "engine/player.h"

namespace engine::detail {

void report_unhandled(std::exception_ptr failure) noexcept {
  std::string text = "Unhandled exception: ";
  try {
    std::rethrow_exception(failure);
  } catch (const CancelledError&) {
    return;  // the player is shutting down; nothing was lost
  } catch (const std::exception& exception) {
    text += exception.what();
  } catch (...) {
    text += "a failure that is no std::exception";
  }
  try {
    if (Player* current = current_player()) {
      current->log().exception(text);
      return;
    }
  } catch (...) {
  }
  std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace engine::detail
