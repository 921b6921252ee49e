#include "pack_output.h"

#include <cinttypes>
#include <cstdio>

#include "engine/fs.h"

void create_output_folder(const std::string& output) {
  const std::string folder = engine::fs::parent_directory(output);
  if (!folder.empty()) engine::fs::create_directory(folder);
}

void report_written(const std::string& output, const std::string& what, std::uint64_t bytes_in,
                    std::uint64_t bytes_out) {
  std::printf("wrote %s: %s, %" PRIu64 " bytes in, %" PRIu64 " bytes out\n", output.c_str(), what.c_str(), bytes_in,
              bytes_out);
}
