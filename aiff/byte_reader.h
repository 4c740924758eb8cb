// Reads at absolute positions through one buffer window, so that walking many
// small headers costs one system call per window rather than one per header.
//
// Failures: the shared AIFF layer knows no host codes. A read answers the
// byte count or a negative code (the negated errno for a file descriptor),
// and the chunk walk hands that code back in its outcome; each reader turns
// it into its own answer. Nothing here raises but allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace aiff {

// Where a BufferedReader's bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to count bytes at position into buffer. Returns the number of
  // bytes that arrived (fewer than count only where the source ends, 0 at or
  // past its end), or a negative code when the read fails.
  virtual int64_t ReadAt(uint64_t position, void* buffer, size_t count) = 0;
};

// The bytes of an open file descriptor, read with pread: the descriptor's own
// file position is never moved, so it can be shared with another reader.
// Failures answer the negated errno.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  int64_t ReadAt(uint64_t position, void* buffer, size_t count) override;

 private:
  int fd_;
};

// Bytes held in memory (not copied: they must outlive the source).
class MemorySource final : public ByteSource {
 public:
  MemorySource(const void* data, size_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  int64_t ReadAt(uint64_t position, void* buffer, size_t count) override;

 private:
  const uint8_t* data_;
  size_t size_;
};

class BufferedReader {
 public:
  static constexpr size_t kDefaultWindowBytes = 64 * 1024;

  // The window is allocated here, once (std::bad_alloc passes through).
  explicit BufferedReader(ByteSource& source, size_t windowBytes = kDefaultWindowBytes);
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;

  // Copies up to count bytes at position into out. Returns the number of bytes
  // delivered (fewer than count only where the source ends), or the source's
  // negative code when a read fails. Requests inside the window are served
  // from memory; a miss refills the window from position on, and a request
  // larger than the window goes straight to the source.
  int64_t Read(uint64_t position, void* out, size_t count) {
    // Inline, so that a walk over many small headers costs a few instructions
    // a header while the window holds them.
    if (count > 0 && position >= start_ && position - start_ < held_ &&
        held_ - (position - start_) >= count) {
      std::memcpy(out, window_.get() + (position - start_), count);
      return static_cast<int64_t>(count);
    }
    return Refill(position, out, count);
  }

 private:
  int64_t Refill(uint64_t position, void* out, size_t count);

  ByteSource& source_;
  std::unique_ptr<uint8_t[]> window_;
  size_t capacity_;
  uint64_t start_ = 0;  // source position of window_[0]
  size_t held_ = 0;     // valid bytes in the window
};

}  // namespace aiff
