#include "pack_commands.h"

void add_module_commands(CLI::App&) {}
