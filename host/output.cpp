#include "output.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli.h"

namespace sonolith_host {

namespace {

// The reason of the first write to standard output that failed, or 0.
int firstOutputError = 0;

}  // namespace

void NoteStandardOutputError() {
  if (firstOutputError == 0 && std::ferror(stdout)) firstOutputError = errno != 0 ? errno : EIO;
}

int FinishStandardOutput(int status) {
  NoteStandardOutputError();
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && !std::ferror(stdout)) return status;
  const int error = firstOutputError ? firstOutputError : errno ? errno : EIO;
  if (error == EPIPE) {
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
  }
  std::fprintf(stderr, "sonolith: cannot write to standard output: %s\n", std::strerror(error));
  return kExitFailure;
}

}  // namespace sonolith_host
