#include "safe_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sonolith_host {

namespace {

// What a non-regular file is, in words: "FIFO", "folder", "socket", "device".
std::string FileKind(unsigned mode) {
  if (S_ISDIR(mode)) return "folder";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "device";
  return "not a regular file";
}

}  // namespace

OpenedFile OpenRegularFile(const std::string& path) {
  OpenedFile opened;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    opened.error = errno;
    opened.why = std::strerror(errno);
    return opened;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    opened.error = errno;
    opened.why = std::strerror(errno);
    close(fd);
    return opened;
  }
  if (!S_ISREG(st.st_mode)) {
    opened.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    opened.why = "not a regular file (" + FileKind(st.st_mode) + ")";
    close(fd);
    return opened;
  }
  // Reads of a regular file never wait anyway; blocking mode keeps libraries
  // that treat EAGAIN as an error away from it.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  opened.fd = fd;
  opened.size = static_cast<long long>(st.st_size);
  return opened;
}

bool IsResourceError(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS;
}

bool DescriptorsExhausted() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return false;
  }
  return errno == EMFILE || errno == ENFILE;
}

}  // namespace sonolith_host
