#include "wav.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli.h"

namespace sonolith_host {

namespace {

// The output being written, for the signal handler: it removes the file and
// ends the process with the signal, so that no half-written WAV stays behind
// and the shell sees 128+N.
std::atomic<const char*> outputBeingWritten{nullptr};
constexpr int kRemovingSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previousActions[std::size(kRemovingSignals)];

void RemoveOutputAndDie(int signal) {
  if (const char* path = outputBeingWritten.exchange(nullptr)) unlink(path);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
}

void RemoveOnSignal(const char* path) {
  outputBeingWritten.store(path);
  struct sigaction action {};
  action.sa_handler = &RemoveOutputAndDie;
  sigemptyset(&action.sa_mask);
  for (int s : kRemovingSignals) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART;
  for (size_t k = 0; k < std::size(kRemovingSignals); ++k)
    sigaction(kRemovingSignals[k], &action, &previousActions[k]);
}

void KeepOnSignal() {
  for (size_t k = 0; k < std::size(kRemovingSignals); ++k)
    sigaction(kRemovingSignals[k], &previousActions[k], nullptr);
  outputBeingWritten.store(nullptr);
}

class Header {
 public:
  void Tag(const char (&id)[5]) {
    for (int k = 0; k < 4; ++k) bytes_.push_back(static_cast<unsigned char>(id[k]));
  }
  void U16(uint32_t v) { Little(v, 2); }
  void U32(uint64_t v) { Little(v, 4); }
  void U64(uint64_t v) { Little(v, 8); }
  const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  void Little(uint64_t v, int n) {
    for (int k = 0; k < n; ++k) bytes_.push_back(static_cast<unsigned char>(v >> (8 * k)));
  }
  std::vector<unsigned char> bytes_;
};

constexpr uint32_t kFormatIeeeFloat = 3;
constexpr uint32_t kFmtBytes = 18;  // the float format's fields with an empty extension
constexpr uint32_t kDs64Bytes = 28;
constexpr uint32_t kFactBytes = 4;
constexpr uint32_t kUnknown32 = 0xFFFFFFFF;  // RF64: the size is in ds64

// RIFF/RF64, WAVE, [ds64], fmt (IEEE float), fact, and the data chunk's header.
Header WavHeader(int channels, int rate, uint64_t frames) {
  const uint64_t frameBytes = static_cast<uint64_t>(channels) * sizeof(float);
  const uint64_t dataBytes = frames * frameBytes;
  const bool rf64 = dataBytes > kWavDataLimit;
  const uint64_t chunks = 4 + (rf64 ? 8 + kDs64Bytes : 0) + 8 + kFmtBytes + 8 + kFactBytes + 8;
  const uint64_t riffBytes = chunks + dataBytes;
  const uint64_t byteRate = static_cast<uint64_t>(rate) * frameBytes;
  Header h;
  h.Tag(rf64 ? "RF64" : "RIFF");
  h.U32(rf64 ? kUnknown32 : riffBytes);
  h.Tag("WAVE");
  if (rf64) {
    h.Tag("ds64");
    h.U32(kDs64Bytes);
    h.U64(riffBytes);
    h.U64(dataBytes);
    h.U64(frames);
    h.U32(0);  // no table of other chunks' sizes
  }
  h.Tag("fmt ");
  h.U32(kFmtBytes);
  h.U16(kFormatIeeeFloat);
  h.U16(static_cast<uint32_t>(channels));
  h.U32(static_cast<uint32_t>(rate));
  h.U32(byteRate > kUnknown32 ? kUnknown32 : byteRate);  // informative only
  h.U16(static_cast<uint32_t>(frameBytes));
  h.U16(32);
  h.U16(0);
  h.Tag("fact");
  h.U32(kFactBytes);
  h.U32(rf64 || frames > kUnknown32 ? kUnknown32 : frames);
  h.Tag("data");
  h.U32(rf64 ? kUnknown32 : dataBytes);
  return h;
}

}  // namespace

WavOutput::WavOutput(const std::string& path, int channels, int rate, uint64_t frames)
    : path_(path), channels_(channels), declared_(frames) {
  if (channels < 1 || channels > kWavMaxChannels) {
    throw ToolError("cannot write " + Printable(path) + ": a WAV file holds 1 to " +
                    std::to_string(kWavMaxChannels) +
                    " channels of 32-bit floats (a frame's size is a 16-bit field), not " +
                    std::to_string(channels));
  }
  if (path == "-") {
    // Standard output: the header states the sizes of what follows, as
    // they are known before the first frame, so a reader on a pipe reads
    // every frame.
    fd_ = STDOUT_FILENO;
  } else {
    // A regular file (or a new one) is written under a temporary name
    // beside it and renamed over it once whole, so that the path holds
    // either a whole WAV or what it held before, whatever ends the process.
    // A device or a FIFO named as the output (/dev/full, say) is written as
    // it is and never removed. The handler is in place before the temporary
    // file exists, so no moment leaves one that a signal would not remove.
    struct stat existing {};
    removable_ = lstat(path.c_str(), &existing) != 0 || S_ISREG(existing.st_mode);
    if (removable_) {
      const size_t slash = path.rfind('/');
      writing_ = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
      RemoveOnSignal(writing_.c_str());
      fd_ = mkostemp(writing_.data(), O_CLOEXEC);
      if (fd_ >= 0) {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd_, 0666 & ~mask);
      }
    } else {
      fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    }
  }
  if (fd_ < 0) {
    const int error = errno;
    if (removable_) KeepOnSignal();
    throw ToolError("cannot write " + Printable(path) + ": " + std::strerror(error));
  }
  try {
    const Header header = WavHeader(channels, rate, frames);
    WriteBytes(header.bytes().data(), header.bytes().size());
  } catch (...) {
    // No destructor runs for an object whose constructor throws.
    Discard();
    throw;
  }
}

WavOutput::~WavOutput() { Discard(); }

void WavOutput::Discard() {
  if (fd_ >= 0 && fd_ != STDOUT_FILENO) close(fd_);
  fd_ = -1;
  if (!committed_ && removable_) {
    KeepOnSignal();
    unlink(writing_.c_str());
  }
}

void WavOutput::Fail(int error) const {
  throw ToolError("cannot write " + Printable(path_) + ": " + std::strerror(error));
}

void WavOutput::WriteBytes(const void* bytes, size_t size) {
  const auto* at = static_cast<const unsigned char*>(bytes);
  while (size > 0) {
    const ssize_t n = write(fd_, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail(n < 0 ? errno : ENOSPC);
    at += n;
    size -= static_cast<size_t>(n);
  }
}

void WavOutput::Write(const float* interleaved, uint64_t frames) {
  const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
  if constexpr (std::endian::native == std::endian::little) {
    WriteBytes(interleaved, count * sizeof(float));
  } else {
    std::vector<uint32_t> swapped(count);
    std::memcpy(swapped.data(), interleaved, count * sizeof(float));
    for (uint32_t& v : swapped) v = __builtin_bswap32(v);
    WriteBytes(swapped.data(), count * sizeof(float));
  }
  written_ += frames;
}

void WavOutput::Commit() {
  if (written_ != declared_) {
    throw ToolError("cannot write " + Printable(path_) + ": " + std::to_string(written_) +
                    " frames written where the header declares " + std::to_string(declared_));
  }
  if (removable_ && fsync(fd_) != 0) Fail(errno);
  const int r = close(fd_);
  fd_ = -1;
  if (r != 0) Fail(errno);
  if (removable_ && std::rename(writing_.c_str(), path_.c_str()) != 0) Fail(errno);
  committed_ = true;
  if (removable_) KeepOnSignal();
}

}  // namespace sonolith_host
