#pragma once
// The one test-only hook over the shell's process-wide statics: it puts
// them back to their state at process start, so that tests running in one
// process do not see each other's caches and tables.

struct ShellStatics {
  static void reset();
};
