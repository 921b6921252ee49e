// halvo-pack: builds asset archives, code modules and metadata images from sources.
// Exit status: 0 done, 1 the work failed, 2 the command line is wrong.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>

#include "pack_commands.h"

namespace {

constexpr int kUsageError = 2;

int usage_error(const std::string& message) {
  std::fprintf(stderr, "halvo-pack: %s\nRun with --help for more information.\n", message.c_str());
  return kUsageError;
}

// CLI11 takes an unknown command for a stray argument and only says one is
// required; the first argument, when it is no option, must name a command.
bool names_unknown_command(CLI::App& app, int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return false;
  return app.get_subcommands([&](CLI::App* command) { return command->check_name(argv[1]); }).empty();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"halvo-pack: builds asset archives, code modules and metadata images"};
  app.set_version_flag("--version", std::string("halvo-pack ") + HALVO_VERSION);
  app.require_subcommand(1);
  add_archive_command(app);
  add_module_commands(app);
  if (names_unknown_command(app, argc, argv)) return usage_error("unknown command '" + std::string(argv[1]) + "'");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help and --version end the parse with status 0.
    if (error.get_exit_code() == 0) return app.exit(error);
    return usage_error(error.what());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "halvo-pack: %s\n", error.what());
    return 1;
  }
  return 0;
}
