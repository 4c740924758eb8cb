/*
 * Ends a command's standard output and replaces files whole. NoteStandardOutputError keeps the
 * first failure in a file-wide variable, because errno may have changed by the time
 * FinishStandardOutput reports it. ReplaceFileWith stands apart and shares no state with them.
 */
#include "output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // An inherited ignore would make raise do nothing, so the default action is restored first.
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
  }
  std::fprintf(stderr, "sonolith: cannot write to standard output: %s\n", std::strerror(error));
  return kExitFailure;
}

int ReplaceFileWith(const std::string& path, const std::string& text) {
  std::string temporary = path + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int error = fchmod(fd, 0644) != 0 ? errno : 0;
  for (size_t done = 0; !error && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    // A short write moves done on and the rest follows; EINTR leaves done as it was, so the same
    // bytes are tried again.
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (!error && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && !error) error = errno;
  if (!error && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error) unlink(temporary.c_str());
  return error;
}

}  // namespace sonolith_host
