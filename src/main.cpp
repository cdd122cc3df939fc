// Process entry: hands the arguments and the three streams to the dispatcher.
#include <csignal>
#include <cstdio>

#include "cli/command.h"

int main(int argc, char** argv) {
  // A reader that goes away (a closed pipe) is an ordinary write error, not a
  // reason to die mid-way through a file replacement.
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a file-size limit: the write that crosses it fails with EFBIG,
  // and the writer removes its temporary file instead of the process dying
  // with a half-written one on disk.
  std::signal(SIGXFSZ, SIG_IGN);
  qiv::cli::Args args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int code = qiv::cli::Run(args, {stdin, stdout, stderr});
  std::fflush(stdout);
  std::fflush(stderr);
  return code;
}
