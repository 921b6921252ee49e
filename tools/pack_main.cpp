// halvo-pack: builds asset archives, code modules and metadata images from sources.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

#include "pack_commands.h"

int main(int argc, char** argv) {
  CLI::App app{"halvo-pack: builds asset archives, code modules and metadata images"};
  app.require_subcommand(1);
  add_archive_command(app);
  add_module_commands(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "halvo-pack: %s\n", error.what());
    return 1;
  }
  return 0;
}
