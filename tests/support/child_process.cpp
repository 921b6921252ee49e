/*
 * Forks, runs a body in the child and carries its string back through a pipe, with exceptions
 * turned into text and a fatal signal appended by the parent. The size limit is set when the
 * wrapped body runs, so under run_in_child it binds only the child.
 */
#include "child_process.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>

namespace halvo::testing {

std::string run_in_child(const std::function<std::string()>& body) {
  int report[2];
  if (pipe(report) != 0) return "no pipe";
  const pid_t child = fork();
  if (child < 0) return "no child";
  if (child == 0) {
    close(report[0]);
    std::string outcome;
    try {
      outcome = body();
    } catch (const std::exception& failure) {
      outcome = std::string("the child raised: ") + failure.what();
    }
    (void)!write(report[1], outcome.data(), outcome.size());
    // Skips exit handlers and the flushing of stdio buffers, which the child holds as copies of
    // the parent's.
    _exit(0);
  }
  // While the parent kept its write end open, the read loop would never see end of file.
  close(report[1]);
  std::string outcome;
  char buffer[512];
  for (ssize_t count; (count = read(report[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, count);
  close(report[0]);
  int status = 0;
  // Waiting comes after reading: a child with more output than the pipe holds would otherwise
  // block in write while the parent waited for it.
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) outcome += " (the child was ended by signal " + std::to_string(WTERMSIG(status)) + ")";
  return outcome;
}

std::function<std::string()> with_file_size_limit(unsigned long bytes, std::function<std::string()> body) {
  return [bytes, body = std::move(body)] {
    const rlimit limit{bytes, bytes};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0 ? body() : std::string("no file-size limit");
  };
}

}  // namespace halvo::testing
