#include "ulm/ulm_file.h"

#include "qelcore/internal.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ulm {
namespace {
int32_t Failure(int error) { return error > 0 ? -error : -1; }
}  // namespace

File::File() = default;

File::~File() { Close(); }

int32_t File::Create(const qelcore::WString& path, uint32_t /*access*/, uint32_t /*shareMode*/,
                     uint32_t /*creationDisposition*/, uint32_t /*attributes*/, bool /*flag*/) {
  Close();
  // The stand-in opens existing regular files for reading only, whatever the
  // flags. O_NONBLOCK keeps a FIFO from blocking the open.
  std::string native = qelcore::utility::UTF16toNativePath(path);
  if (native.empty() || native.find('\0') != std::string::npos) return Failure(ENOENT);
  int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Failure(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Failure(EISDIR);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  return 0;
}

int64_t File::SetFilePointer(int64_t position, int32_t moveMethod) {
  if (fd_ < 0) return Failure(EBADF);
  int whence;
  switch (moveMethod) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return Failure(EINVAL);
  }
  off_t result = ::lseek(fd_, static_cast<off_t>(position), whence);
  if (result < 0) return Failure(errno);
  return static_cast<int64_t>(result);
}

int32_t File::Read(void* buffer, uint32_t size, uint32_t& bytesRead) {
  bytesRead = 0;
  if (fd_ < 0) return Failure(EBADF);
  if (size == 0) return 0;
  if (buffer == nullptr) return Failure(EFAULT);
  auto* out = static_cast<unsigned char*>(buffer);
  while (bytesRead < size) {
    ssize_t n = ::read(fd_, out + bytesRead, size - bytesRead);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure(errno);
    }
    if (n == 0) break;
    bytesRead += static_cast<uint32_t>(n);
  }
  return 0;
}

int32_t File::GetStamp(qelcore::filesupport::FileStamp& stamp) const {
  if (fd_ < 0) return Failure(EBADF);
  struct stat status {};
  if (::fstat(fd_, &status) != 0) return Failure(errno);
  stamp = qelcore::internal::StampOf(status);
  return 0;
}

int32_t File::Close() {
  if (fd_ < 0) return 0;
  int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0 ? 0 : Failure(errno);
}

}  // namespace Ulm
