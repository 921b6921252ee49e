#pragma once

#include <cstdio>

#include "run_loop.h"

namespace halvo::player {

// What is about to run: scene, platform kind, screen, culture, folders.
void print_start(std::FILE* stream, const Options& options);

// One line: frames (and the fewest the waits allowed), time, frame rate, the
// code modules loaded, those of the boot that did not load, those that came
// from a downloaded copy, the failures logged, what stopped the run.
void print_summary(std::FILE* stream, const RunReport& report);

}  // namespace halvo::player
