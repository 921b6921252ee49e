#pragma once
// Runs a piece of a test in a child process of its own, for what must not
// touch the test process: a file-size limit, a system-call filter.

#include <functional>
#include <string>

namespace halvo::testing {

// What body returned in the child; a child that ended otherwise adds how.
std::string run_in_child(const std::function<std::string()>& body);

// A body that sets a file-size limit of `bytes` (as ulimit -f does) and then runs `body`.
std::function<std::string()> with_file_size_limit(unsigned long bytes, std::function<std::string()> body);

}  // namespace halvo::testing
