#include "pack_commands.h"

void add_archive_command(CLI::App&) {}
