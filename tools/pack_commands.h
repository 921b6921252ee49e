#pragma once
// Sub-commands of halvo-pack; each lives in its own file.

#include <CLI/CLI.hpp>

void add_archive_command(CLI::App& app);
void add_module_commands(CLI::App& app);
