// FFmpeg's AIFF demuxer on a descriptor of ours: it reads the file through an
// I/O context whose reads are pread calls on that one descriptor, may open
// nothing else (no other file, no protocol), and hands out the packets of the
// file's first audio stream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "decoder/ffmpeg_handles.h"

namespace Sonolith::decoder {

// What the demuxer is shown of the file while it reads the header: the file
// itself up to `from`, then only the listed chunks after the sound chunk, one
// after another; and size fields of its own in place of the file's (a FORM
// size that makes its walk end as it would have, the sizes under which it
// finds the sound data where every reader finds it).
struct HeaderView {
  struct Piece {
    int64_t start;      // where the piece starts in what the demuxer sees
    int64_t fileStart;  // and in the file
    int64_t length;
  };
  // A big-endian 32-bit field shown in place of the file's four bytes there.
  struct Field {
    int64_t at;  // in what the demuxer sees, before `from`
    uint32_t value;
  };
  int64_t from = INT64_MAX;
  std::vector<Piece> pieces;
  std::vector<Field> fields;
};

// The descriptor that FFmpeg's I/O context reads from, and where it stands.
struct FileInput {
  int fd = -1;
  int64_t position = 0;
  const HeaderView* view = nullptr;  // none: the file as it is
};

class Demuxer {
 public:
  // Opens FFmpeg's AIFF demuxer on fd, a regular file of fileSize bytes at
  // open that stays open while the demuxer lives, and chooses the first
  // audio stream (streamIndex() is -1 when there is none); every other
  // stream is discarded. Null when the demuxer refuses the file.
  static std::unique_ptr<Demuxer> Open(int fd, int64_t fileSize);

  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;

  int streamIndex() const { return streamIndex_; }
  // The chosen stream's parameters, as the demuxer read them; the caller may
  // correct them before any decoder is made from them. Only with a stream.
  AVCodecParameters* parameters() const { return format_->streams[streamIndex_]->codecpar; }
  // The file's size as the I/O context finds it now.
  int64_t Size() const { return avio_size(format_->pb); }

  // Positions the demuxer at a byte of the file. False when it cannot.
  bool Seek(int64_t bytePosition);

  enum class Next { Packet, Ended, Failed };
  // Reads the stream's next packet into packet(), releasing the one held
  // before: Packet, or Ended at the end of its data, or Failed when reading
  // fails.
  Next NextPacket();
  AVPacket* packet() const { return packet_.get(); }

  // The byte position of the stream's first packet, read from the start of
  // its data: -1 when the stream holds no packet. False when reading fails
  // or the packet has no position.
  bool FindFirstPacket(int64_t& position);

 private:
  Demuxer() = default;
  bool OpenInput(int fd, int64_t fileSize);

  FileInput input_;
  // Declared before the demuxer, which reads through it, so that it outlives it.
  IoContextHandle io_;
  FormatContextHandle format_;
  PacketHandle packet_;
  int streamIndex_ = -1;
};

}  // namespace Sonolith::decoder
