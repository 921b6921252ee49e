// halvo-pack module SRC.lua OUT.dll.bytes: checks a code module's header,
// compiles it in text mode, and writes it gzipped.
// halvo-pack metadata ASSEMBLY OUT.bytes: writes the gzipped metadata image
// of one of the six ahead-of-time assemblies, from the runtime's own table.

#include <memory>
#include <string>

#include "engine/fs.h"
#include "engine/script.h"
#include "engine/script_image.h"
#include "pack_commands.h"

namespace {

struct Paths {
  std::string input;
  std::string output;
};

void add_module_command(CLI::App& app) {
  auto paths = std::make_shared<Paths>();
  CLI::App* command = app.add_subcommand("module", "check a Lua code module and write it gzipped");
  command->add_option("source", paths->input, "the module's Lua source")->required()->check(CLI::ExistingFile);
  command->add_option("output", paths->output, "the code-module file to write (NAME.dll.bytes)")->required();
  command->callback([paths] {
    const engine::fs::Bytes source = engine::fs::read_all_bytes(paths->input);
    const std::string_view text(reinterpret_cast<const char*>(source.data()), source.size());
    engine::fs::write_all_bytes(paths->output, engine::pack_module_image(text));
  });
}

void add_metadata_command(CLI::App& app) {
  auto paths = std::make_shared<Paths>();
  CLI::App* command = app.add_subcommand("metadata", "write the gzipped metadata image of an ahead-of-time assembly");
  command->add_option("assembly", paths->input, "the assembly's file name, such as Base.Core.dll")->required();
  command->add_option("output", paths->output, "the metadata file to write (ASSEMBLY.bytes)")->required();
  command->callback(
      [paths] { engine::fs::write_all_bytes(paths->output, engine::pack_metadata_image(paths->input)); });
}

}  // namespace

void add_module_commands(CLI::App& app) {
  add_module_command(app);
  add_metadata_command(app);
}
