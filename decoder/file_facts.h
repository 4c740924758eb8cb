// The facts of a file, as the decoder takes them from the one container scan
// (aiff/container_scan.h): the compression type and its row of the table,
// the sample size, channels and rate, where the first sound chunk's data lies
// and how many bytes it holds, and the CHAN chunk's data. FFmpeg decides none
// of them: its decoders are made from these facts and see only that data.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "aiff/compression_type.h"
#include "aiff/container_scan.h"
#include "aiff/sound_data.h"
#include "decoder/codec_table.h"
#include "ffmpeg/ffmpeg_handles.h"

namespace Sonolith::decoder {

struct FileFacts {
  // The AIFF-C compression type as stored, big-endian ('NONE' for AIFF).
  uint32_t compression = 0;
  const aiff::CompressionForm* row = nullptr;  // never null in facts read
  const Codec* codec = nullptr;                // the row's coding's; never null either
  int channels = 0;
  int bitsPerSample = 0;  // COMM's sample size
  double sampleRate = 0;  // COMM's rate, from the whole mantissa
  uint32_t commFrames = 0;
  // The sound data by the one length rule, empty when the file has none;
  // for a codec whose packets FFmpeg's demuxer cuts, up to the sound chunk's
  // own end where the FORM ends inside that chunk and the chunk ends the
  // file.
  aiff::SoundData data;
  // For a Pcm row, the stored form of one sample.
  std::optional<aiff::StoredSampleForm> pcm;
  // The data of the first CHAN chunk (at most 65536 bytes, as far as the
  // FORM holds it), when there is one.
  std::optional<std::vector<uint8_t>> chan;
  // The data of the first 'wave' chunk (the codec's setup for QDesign and
  // QCELP), when there is one of at most 65536 bytes.
  std::vector<uint8_t> codecSetup;
};

// Reads the facts of the file open as fd, fileSize bytes long, through one
// scan. nullopt when the file is refused: no FORM of type "AIFF" or "AIFC";
// a walk that failed; no COMM, or one too short for its form (an AIFF-C COMM
// of 18 bytes holds plain samples); no channel; a rate that is not finite,
// not positive or above 2^32 - 1 Hz; a compression type outside the table
// (any case); samples whose width follows a sample size outside 1..32 bits;
// COMM stating frames without a sound chunk that holds its data offset. These
// are the faults for which the in-process readers refuse a file too.
std::optional<FileFacts> ReadFileFacts(int fd, uint64_t fileSize);

// The rate in whole hertz, as FFmpeg's decoders are given it.
int WholeHertz(const FileFacts& facts);

// The parameters an FFmpeg decoder of the facts' codec is made from, as the
// codec's row gives them: FFmpeg's codec (none where the project decodes the
// stream), the channels, the rate in whole hertz, the bits per coded sample,
// the block size its packets are cut by and the codec's setup; null when
// allocation fails.
ffmpeg::ParametersHandle MakeParameters(const FileFacts& facts);

}  // namespace Sonolith::decoder
