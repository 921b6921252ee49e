#pragma once
// What every sub-command does with the file it writes: makes its folder
// first, and says what it wrote.

#include <cstdint>
#include <string>

// Creates the folder the output goes in, with its parents, as zip and
// gzip -c > users expect.
void create_output_folder(const std::string& output);

// "wrote OUTPUT: WHAT, N bytes in, M bytes out" on stdout.
void report_written(const std::string& output, const std::string& what, std::uint64_t bytes_in,
                    std::uint64_t bytes_out);
