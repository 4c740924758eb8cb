#include "decoder/file_facts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "aiff/byte_reader.h"
#include "aiff/bytes.h"
#include "aiff/channel_layout.h"
#include "aiff/common_chunk.h"
#include "aiff/extended_rate.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace Sonolith::decoder {
namespace {

// Chunks read whole at open are refused above this size.
constexpr uint64_t kMostChunkBytes = 65536;

// The data of a kept chunk, or nothing when it is larger than a chunk read
// whole or does not read.
std::optional<std::vector<uint8_t>> ChunkData(aiff::BufferedReader& reader,
                                              const std::optional<aiff::ChunkPlace>& place) {
  if (!place || place->bytes > kMostChunkBytes) return std::nullopt;
  std::vector<uint8_t> data(static_cast<size_t>(place->bytes));
  if (reader.Read(place->DataPosition(), data.data(), data.size()) !=
      static_cast<int64_t>(data.size())) {
    return std::nullopt;
  }
  return data;
}

}  // namespace

std::optional<FileFacts> ReadFileFacts(int fd, uint64_t fileSize) {
  aiff::FdSource source(fd);
  aiff::BufferedReader reader(source);
  const aiff::ContainerScan scan =
      aiff::ScanContainer(reader, fileSize, aiff::ScanRules::Decoder());
  if (!scan.IsAiffForm() || scan.walk.end == aiff::WalkEnd::ReadFailed ||
      scan.walk.end == aiff::WalkEnd::ShortRead || !scan.comm) {
    return std::nullopt;
  }
  const bool aifc = scan.IsAifc();
  const uint64_t commBytes = scan.comm->bytes;
  // The AIFF form's 18 bytes; an AIFF-C COMM of 18 bytes states no
  // compression type and holds plain samples, any other states one.
  if (commBytes < aiff::kCommonChunkBytes ||
      (aifc && commBytes != aiff::kCommonChunkBytes &&
       commBytes < aiff::kCompressedCommonChunkBytes) ||
      scan.commHeld < std::min<uint64_t>(commBytes, aiff::kScannedCommBytes)) {
    return std::nullopt;
  }
  const aiff::CommonChunk common = *scan.Common();
  FileFacts facts;
  facts.channels = common.channels;
  facts.bitsPerSample = common.sampleSize;
  facts.commFrames = common.frames;
  facts.sampleRate = aiff::ExtendedToDouble(common.rate);
  if (facts.channels <= 0 || !aiff::IsServableRate(facts.sampleRate)) return std::nullopt;
  facts.compression = common.hasCompressionType ? common.compressionType : aiff::FourCC("NONE");
  facts.row = aiff::FindCompression(facts.compression, true);
  if (facts.row == nullptr) return std::nullopt;
  facts.codec = &CodecOf(facts.row->coding);
  if (facts.row->coding == aiff::Coding::Pcm) {
    facts.pcm = aiff::StoredFormFor(*facts.row, facts.bitsPerSample);
    if (!facts.pcm) return std::nullopt;
  }
  // COMM states frames: they must have data to lie in.
  const bool sound = scan.sound && scan.soundFieldsRead;
  if (!sound && facts.commFrames != 0) return std::nullopt;
  if (sound) facts.data = scan.data;
  // A FORM that ends inside a sound chunk that itself ends the file leaves
  // out what its writer did not count (the QDesign writer omits its setup
  // chunk from the FORM size). For the codecs whose packets FFmpeg's demuxer
  // cuts from the chunk's whole data, and which no other reader serves, the
  // chunk's own size holds, so that the last packets decode.
  if (sound && (facts.codec->strategy == Strategy::Packets ||
                facts.codec->strategy == Strategy::Blocks)) {
    const uint64_t statedEnd =
        scan.sound->DataPosition() + uint64_t{scan.sound->sizeField};
    if (statedEnd == fileSize && scan.formEnd < statedEnd && facts.data.start <= scan.formEnd &&
        facts.data.End() == scan.formEnd) {
      facts.data.bytes = statedEnd - facts.data.start;
    }
  }
  facts.chan = ChunkData(reader, scan.chan);
  if (auto setup = ChunkData(reader, scan.codecSetup)) facts.codecSetup = std::move(*setup);
  return facts;
}

int WholeHertz(const FileFacts& facts) {
  return static_cast<int>(std::clamp(std::lround(facts.sampleRate), 1L, long{INT32_MAX}));
}

ffmpeg::ParametersHandle MakeParameters(const FileFacts& facts) {
  ffmpeg::ParametersHandle parameters(ffmpeg::Allocated(avcodec_parameters_alloc()));
  AVCodecParameters& p = *parameters;
  p.codec_type = AVMEDIA_TYPE_AUDIO;
  const Codec& codec = *facts.codec;
  p.codec_id = codec.ffmpeg;
  // No positions: the layout is the CHAN chunk's, read by the face.
  p.ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
  p.ch_layout.nb_channels = facts.channels;
  p.sample_rate = WholeHertz(facts);
  p.bits_per_coded_sample = codec.codedBits != 0 ? codec.codedBits : facts.bitsPerSample;
  p.block_align = codec.units.UnitBytes(facts.channels, facts.pcm ? facts.pcm->bytesPerSample : 0,
                                        facts.codecSetup);
  if (!facts.codecSetup.empty()) {
    const size_t size = facts.codecSetup.size();
    p.extradata =
        static_cast<uint8_t*>(ffmpeg::Allocated(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE)));
    std::memcpy(p.extradata, facts.codecSetup.data(), size);
    p.extradata_size = static_cast<int>(size);
  }
  return parameters;
}

}  // namespace Sonolith::decoder
