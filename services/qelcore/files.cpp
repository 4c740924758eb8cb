// File and IPlatformByteStream over POSIX.
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qelcore/internal.h"
#include "qelcore/qelcore.h"

namespace qelcore::filesupport {
namespace {

// Fills info for a path that names a regular file. A path with an embedded
// zero names nothing, since the operating system would see a shorter path.
bool StatRegular(const std::string& path, struct stat& info) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string Describe(const char* what, int error) {
  std::string text = what;
  if (error != 0) {
    text += ": ";
    text += std::strerror(error);
  }
  return text;
}

class PosixByteStream final : public IPlatformByteStream {
 public:
  explicit PosixByteStream(int fd) : fd_(fd) {}
  ~PosixByteStream() override { ::close(fd_); }

  // The position is kept here and each read reads at it (pread), so that a
  // seek costs no system call.
  void Seek(uint64_t position) override {
    if (position > static_cast<uint64_t>(INT64_MAX))
      throw StreamError("seek: position out of range");
    position_ = static_cast<off_t>(position);
  }

  void Read(void* buffer, uint32_t count) override {
    if (count == 0) return;
    if (buffer == nullptr) throw StreamError("read: no buffer");
    auto* out = static_cast<unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
      ssize_t n = ::pread(fd_, out + done, count - done, position_);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw StreamError(Describe("read", errno));
      }
      if (n == 0) throw StreamError("read: end of file before the requested count");
      done += static_cast<uint32_t>(n);
      position_ += n;
    }
  }

  FileStamp Stamp() const override {
    struct stat status;
    if (::fstat(fd_, &status) != 0) throw StreamError(Describe("stat", errno));
    return internal::StampOf(status);
  }

 private:
  int fd_;
  off_t position_ = 0;
};

}  // namespace

File::File() = default;
File::File(const WString& path, StorageType /*type*/) : path_(path) {}
File::File(const File&) = default;
File& File::operator=(const File&) = default;
File::~File() = default;

bool File::Exists() const {
  struct stat info {};
  return StatRegular(NativePath(), info);
}

uint64_t File::Size() const {
  struct stat info {};
  if (!StatRegular(NativePath(), info)) return 0;
  return static_cast<uint64_t>(info.st_size);
}

const WString& File::Path() const { return path_; }

std::string File::NativePath() const { return utility::UTF16toNativePath(path_); }

IPlatformByteStream::~IPlatformByteStream() = default;

std::unique_ptr<IPlatformByteStream> IPlatformByteStream::Create(const File& file,
                                                                 uint32_t /*flags*/) {
  // The stand-in only ever reads. O_NONBLOCK keeps a FIFO from blocking the
  // open; only regular files are accepted.
  std::string path = file.NativePath();
  if (path.empty() || path.find('\0') != std::string::npos) throw StreamError("open: invalid path");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw StreamError(Describe("open", errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw StreamError("open: not a regular file");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  try {
    return std::make_unique<PosixByteStream>(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

}  // namespace qelcore::filesupport
