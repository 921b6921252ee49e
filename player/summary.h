#pragma once

#include <cstdio>

#include "run_loop.h"

namespace halvo::player {

// What is about to run: scene, platform kind, screen, culture, folders.
void print_start(std::FILE* stream, const Options& options);

// One line: frames, time, frame rate, the code modules loaded, what stopped the run.
void print_summary(std::FILE* stream, const RunReport& report);

}  // namespace halvo::player
