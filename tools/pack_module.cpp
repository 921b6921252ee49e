// halvo-pack module SRC.lua OUT.dll.bytes: checks a code module's header,
// compiles it in text mode, and writes it gzipped.
// halvo-pack metadata ASSEMBLY OUT.bytes: writes the gzipped metadata image
// of one of the six ahead-of-time assemblies, from the runtime's own table.

#include <memory>
#include <stdexcept>
#include <string>

#include "engine/errors.h"
#include "engine/fs.h"
#include "engine/metadata.h"
#include "engine/script.h"
#include "engine/script_image.h"
#include "pack_commands.h"
#include "pack_output.h"

namespace {

struct Paths {
  std::string input;
  std::string output;
};

// The packer's own failures do not know the file they are about.
template <class Work>
auto about(const std::string& file, Work work) {
  try {
    return work();
  } catch (const engine::Error& error) {
    throw std::runtime_error(file + ": " + error.what());
  }
}

void add_module_command(CLI::App& app) {
  auto paths = std::make_shared<Paths>();
  CLI::App* command = app.add_subcommand("module", "check a Lua code module and write it gzipped");
  command->add_option("source", paths->input, "the module's Lua source")->required()->check(CLI::ExistingFile);
  command->add_option("output", paths->output, "the code-module file to write (NAME.dll.bytes)")->required();
  command->callback([paths] {
    const engine::fs::Bytes source = engine::fs::read_all_bytes(paths->input);
    const std::string_view text(reinterpret_cast<const char*>(source.data()), source.size());
    const engine::Bytes image = about(paths->input, [&] { return engine::pack_module_image(text); });
    create_output_folder(paths->output);
    engine::fs::write_all_bytes(paths->output, image);
    report_written(paths->output, "code module", source.size(), image.size());
  });
}

void add_metadata_command(CLI::App& app) {
  auto paths = std::make_shared<Paths>();
  CLI::App* command = app.add_subcommand("metadata", "write the gzipped metadata image of an ahead-of-time assembly");
  command->add_option("assembly", paths->input, "the assembly's file name, such as Base.Core.dll")->required();
  command->add_option("output", paths->output, "the metadata file to write (ASSEMBLY.bytes)")->required();
  command->callback([paths] {
    const engine::Bytes image = about(paths->output, [&] { return engine::pack_metadata_image(paths->input); });
    const engine::AotAssembly& assembly = *engine::find_aot_assembly(paths->input);
    create_output_folder(paths->output);
    engine::fs::write_all_bytes(paths->output, image);
    report_written(paths->output,
                   "metadata image of " + paths->input + " (" + std::to_string(assembly.exported.size()) + " names)",
                   engine::metadata_image_text(assembly).size(), image.size());
  });
}

}  // namespace

void add_module_commands(CLI::App& app) {
  add_module_command(app);
  add_metadata_command(app);
}
