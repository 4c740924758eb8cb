// One audio stream of a file with sample-exact positioning: every range of
// frames it delivers equals the same range of one straight decode of the
// whole stream from its first packet.
//
// The file is opened once, its container scanned once (file_facts.h), and
// everything after that is read through that one descriptor: only the sound
// data that the scan located. How the stream is decoded is one strategy per
// file (decoding_strategy.h): units of constant size read by position where
// the codec cuts the stream so, packets cut from the data as FFmpeg's
// demuxer would cut them for other codecs, and the project's own frame
// source for DWVW, as the codec's row of the codec table says.
//
// FFmpeg's messages about this stream's work go to the debug log (category
// "bellwort.ffmpeg"), never to standard error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "aiff/stored_form.h"
#include "decoder/codec_table.h"
#include "decoder/decoding_strategy.h"
#include "hostsdk/import_sdk.h"

namespace Sonolith::decoder {

namespace test_hooks {
class DecodingStreamPeer;
}

class DecodingStream {
 public:
  DecodingStream();
  ~DecodingStream();
  DecodingStream(const DecodingStream&) = delete;
  DecodingStream& operator=(const DecodingStream&) = delete;

  // Opens the AIFF or AIFF-C file at utf8Path read-only and takes its first
  // audio stream. A FIFO cannot block the open: anything but a regular file
  // is refused. Returns Ok; FileNotFound when nothing exists at the path;
  // BadFile when it is no regular file, can't be read, has a fault for which
  // every reader refuses it (ReadFileFacts) or no decoder. Decodes nothing.
  HostResult Open(const std::string& utf8Path);
  // Gives up the file; the stream is as before any open.
  void Close() noexcept;

  // The descriptor of the open file, -1 when none is open. Reads through it
  // must use pread, so that they leave the stream's own reads alone.
  int fd() const;
  // Whether the open file was rewritten in place since it was opened (another
  // length or modification time); false without an open file.
  bool Changed() const;
  // Whether status (a stat of a path) describes the open file as it was
  // opened: the same file, unchanged since; false without an open file.
  bool HoldsAsOpened(const struct stat& status) const;
  int channels() const;
  double sampleRate() const;
  // The stream's row of the codec table; null while no file is open.
  const Codec* codec() const;
  // For PCM, the stored form of one sample; none for a codec.
  const std::optional<aiff::StoredSampleForm>& storedForm() const;
  // The AIFF-C compression type as stored, big-endian ('NONE' for AIFF).
  uint32_t compression() const;
  // The stream's channel layout as its decoder is given it: unspecified
  // order, the positions are the CHAN chunk's.
  const AVChannelLayout& channelLayout() const;
  // The data of the file's first CHAN chunk, when it has one.
  const std::optional<std::vector<uint8_t>>& chan() const;

  // The exact number of frames a full decode delivers, found on the first
  // call: from where the sound data ends where the codec's units have a
  // constant size, otherwise by reading the stream once. -1 when the file
  // could not be read.
  int64_t CountFrames();

  // Writes frames position .. position + count - 1 as 32-bit floats into
  // out[c] for every channel c whose pointer is not null; frames past the end
  // of the stream are 0.0. position must not be negative. Returns Ok;
  // ReadError when the file no longer holds frames it held at open (it
  // shrank) or reading it fails; BadFile when the decoder refuses the data.
  // On a failure the buffers' contents are unspecified.
  HostResult Read(int64_t position, uint32_t count, float* const* out);

 private:
  // Tests and benchmarks read the costs through decoder/test_hooks.h.
  friend class test_hooks::DecodingStreamPeer;
  // All of positioning's costs since Open (none while no file is open).
  DecodingCosts costs() const;

  // Everything an open file holds; none while no file is open.
  struct OpenFile;
  std::unique_ptr<OpenFile> open_;
};

}  // namespace Sonolith::decoder
