// halvo-pack archive SRC_DIR OUT.ab: builds an asset archive from a folder.

#include <cstdio>
#include <memory>
#include <string>

#include "engine/archive.h"
#include "pack_commands.h"
#include "pack_output.h"
#include "pack_progress.h"

namespace {

struct Paths {
  std::string source;
  std::string output;
};

}  // namespace

void add_archive_command(CLI::App& app) {
  auto paths = std::make_shared<Paths>();
  CLI::App* command = app.add_subcommand(
      "archive", "build an asset archive from a folder (its index.json checked, or written from the files)");
  command->add_option("source", paths->source, "the folder of the archive's files")->required()->check(CLI::ExistingDirectory);
  command->add_option("output", paths->output, "the archive to write (NAME.ab)")->required();
  command->callback([paths] {
    create_output_folder(paths->output);
    std::vector<std::string> notes;
    engine::PackedArchive packed;
    {
      TerminalProgress progress;
      packed = engine::pack_archive_folder(paths->source, paths->output, notes,
                                           [&progress](std::string_view step, double done) { progress.update(step, done); });
    }
    for (const std::string& note : notes) std::fprintf(stderr, "halvo-pack: note: %s\n", note.c_str());
    report_written(paths->output,
                   std::to_string(packed.entries) + " entries (" + std::to_string(packed.assets.size()) + " assets)",
                   packed.bytes_in, packed.bytes_out);
  });
}
