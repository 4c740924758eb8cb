// The decoding stream's sources of frames for one codec.
//
// A stored stream that a PacketDecoder serves is cut into units: runs of
// unitBytes bytes that each decode to exactly unitFrames frames, as the
// coding's row of the codec table gives them (one frame for PCM, a block of
// each channel for IMA 4:1, a block for GSM 6.10). The stream reads the units
// that a request needs straight from the file and hands them over in one
// call, so the decoder never sees the container. The project's own decoders
// and FFmpeg's are the implementations; the row names which serves a coding.
//
// DWVW, whose codes vary in length, is served by a FrameSource, which reads
// its sound data itself through the descriptor the stream opened.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "aiff/stored_form.h"
#include "decoder/codec_table.h"
#include "ffmpeg/ffmpeg_handles.h"
#include "hostsdk/import_sdk.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace Sonolith::decoder {

// What a packet decoder is made for.
struct StreamFormat {
  // The AIFF-C compression type as stored, as a big-endian number (the
  // FourCC 'ima4' is 0x696D6134); 'NONE' for plain AIFF.
  uint32_t compression = 0;
  int channels = 0;
  int sampleRate = 0;
  // COMM's sample size in bits.
  int bitsPerSample = 0;
  // The coding's row of the codec table; never null in a stream's format.
  const Codec* codec = nullptr;
  // For PCM, the stored form of one sample.
  std::optional<aiff::StoredSampleForm> pcm;
  // The parameters FFmpeg's decoders are made from, built from the file's
  // facts (codec, block size, codec setup); the stream keeps them alive as
  // long as the decoder. Null where only the project's own decoders are
  // asked, which need none: making them would load FFmpeg.
  const AVCodecParameters* parameters = nullptr;
};

// What a decoder carries from one unit to the next, as it hands it out: a
// few words per channel.
struct DecoderState {
  std::vector<int32_t> words;
};

// Finds the state a decoder carries into some unit from the stored units
// that follow, for a codec whose state never settles, where a decode of every
// unit before it would otherwise be needed.
class StateFinder {
 public:
  enum class Found { NeedMore, Known, Unknown };
  virtual ~StateFinder() = default;

  // Whether the stream keeps the rule the finder builds on, judged from a
  // straight decode of its first units (units units at data, from the first).
  // Where it does not, no walk is to be trusted.
  virtual bool Trusts(const uint8_t* data, int64_t units) = 0;
  // Starts a walk at the unit whose bytes begin data and takes up to units
  // units (units * unitBytes bytes) from there; Continue takes the units that
  // follow those taken. NeedMore: the units so far leave the state open;
  // Unknown: the walk cannot find it (the state must come from a decode of
  // the units before).
  virtual Found Walk(const uint8_t* data, int64_t units) = 0;
  virtual Found Continue(const uint8_t* data, int64_t units) = 0;
  // Units taken since the walk started.
  virtual int64_t unitsTaken() const = 0;
  // Once Known: the unit, counted from the walk's first (0), before which the
  // state is known, and that state as the decoder's SaveState gives it.
  virtual int64_t knownUnit() const = 0;
  virtual void KnownState(DecoderState& state) const = 0;
};

class PacketDecoder {
 public:
  virtual ~PacketDecoder() = default;

  // The bytes of one unit and the frames it decodes to, both positive.
  virtual int64_t unitBytes() const = 0;
  virtual int64_t unitFrames() const = 0;
  // True when every unit decodes to the same frames whatever was decoded
  // before it (PCM, the companding laws): then decoding may start at any
  // unit with no pre-roll.
  virtual bool independentUnits() const = 0;
  // For a codec that carries state from unit to unit and provably forgets
  // it within a bounded number of units: how many units to decode and throw
  // away before the first wanted unit when decoding starts afresh at a new
  // position, so that the wanted frames equal those of a straight decode
  // from the first unit. 0 for independent units, and for a codec whose
  // state does not settle so (a fresh start then begins at a kept state,
  // SaveState, or at the first unit).
  virtual int64_t preRollUnits() const = 0;

  // Forgets every state carried from unit to unit, so that the next unit
  // decodes as the first unit of the stream does.
  virtual void Reset() = 0;

  // Decodes units whole units at data (units * unitBytes() bytes) and writes
  // their units * unitFrames() frames as 32-bit floats into out[c] for every
  // channel c < channels whose pointer is not null (a null pointer: that
  // channel is decoded only for the state it leaves). Returns false when the
  // data cannot be decoded (the contents of out are then unspecified).
  virtual bool Decode(const uint8_t* data, int64_t units, float* const* out) = 0;

  // A decoder whose state between units is small hands it out, so that the
  // stream can keep it at unit boundaries and go back to it later:
  // RestoreState(s) after SaveState(s) makes the next unit decode as it would
  // have then. Both return false when the decoder cannot do this (the
  // default); RestoreState then leaves the decoder as it was.
  virtual bool SaveState(DecoderState& state) const {
    (void)state;
    return false;
  }
  virtual bool RestoreState(const DecoderState& state) {
    (void)state;
    return false;
  }
  // A finder of this decoder's state from the units after a position, for a
  // decoder that hands out its state; null (the default) where it has none.
  virtual std::unique_ptr<StateFinder> MakeStateFinder() const { return nullptr; }
  // For a decoder with a state finder: how many units since it was made
  // carried a state into them that their stored header does not follow (the
  // finder's rule broke there: the decoder's state left the writer's).
  virtual int64_t unitsOffTheirHeaders() const { return 0; }
};

// The decoder for format that its codec's row names: the project's own, or
// FFmpeg's for units of the row's geometry. Null when the row names neither
// or the decoder does not serve the format (its channel count).
std::unique_ptr<PacketDecoder> MakePacketDecoder(const StreamFormat& format);

// FFmpeg's decoder for format, in units of its codec's geometry; null for a
// codec without units of constant size, a second channel where the row
// serves one, or a block size of the parameters that is not the unit's.
// FFmpeg's decoders are taken to carry state from unit to unit.
std::unique_ptr<PacketDecoder> MakeFfmpegPacketDecoder(const StreamFormat& format);

// A stream that reads and decodes its sound data itself (NativeSource).
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The AIFF-C compression type (as in StreamFormat), the channels (at
  // least 1), the rate (positive) and the frames a straight decode delivers.
  virtual uint32_t compression() const = 0;
  virtual int channels() const = 0;
  virtual double sampleRate() const = 0;
  virtual int64_t frames() const = 0;
  // Writes frames position .. position + count - 1, all below frames(), into
  // out[c] for every channel c whose pointer is not null. Reads the file only
  // with pread on the descriptor it was made with. Ok; ReadError when the
  // file no longer holds the data (it shrank) or reading fails; BadFile when
  // the data cannot be decoded.
  virtual HostResult Read(int64_t position, int64_t count, float* const* out) = 0;
};

// Gives codec a freshly opened FFmpeg decoder for parameters, running on the
// caller's thread, in place of the one it held. False when there is no such
// decoder, it cannot be opened, or it gives another channel count than
// channels (its frames could not be delivered as the stream's).
bool OpenFfmpegDecoder(const AVCodecParameters* parameters, int channels,
                       ffmpeg::CodecContextHandle& codec);

// Writes samples offset .. offset + count - 1 of a decoded FFmpeg frame as
// floats into out[c] + at for every channel c < channels whose pointer is not
// null: integers are converted to float, then scaled by a power of two, as
// the in-process readers do. A channel the decoder did not deliver, or a
// sample format with no conversion, gives silence.
void ConvertFrame(const AVFrame* frame, int64_t offset, int64_t count, int channels,
                  float* const* out, int64_t at);

}  // namespace Sonolith::decoder
