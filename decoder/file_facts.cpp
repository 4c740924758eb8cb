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

using aiff::Coding;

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

// FFmpeg's PCM codec for a stored form; none for a form it has no codec for.
AVCodecID PcmCodecOf(const aiff::StoredSampleForm& form) {
  const bool big = form.bigEndian;
  switch (form.number) {
    case aiff::StoredNumber::UnsignedInteger:
      return form.bytesPerSample == 1 ? AV_CODEC_ID_PCM_U8 : AV_CODEC_ID_NONE;
    case aiff::StoredNumber::Float:
      if (form.bytesPerSample == 4) return big ? AV_CODEC_ID_PCM_F32BE : AV_CODEC_ID_PCM_F32LE;
      if (form.bytesPerSample == 8) return big ? AV_CODEC_ID_PCM_F64BE : AV_CODEC_ID_PCM_F64LE;
      return AV_CODEC_ID_NONE;
    case aiff::StoredNumber::SignedInteger:
      switch (form.bytesPerSample) {
        case 1: return AV_CODEC_ID_PCM_S8;
        case 2: return big ? AV_CODEC_ID_PCM_S16BE : AV_CODEC_ID_PCM_S16LE;
        case 3: return big ? AV_CODEC_ID_PCM_S24BE : AV_CODEC_ID_PCM_S24LE;
        case 4: return big ? AV_CODEC_ID_PCM_S32BE : AV_CODEC_ID_PCM_S32LE;
        default: return AV_CODEC_ID_NONE;
      }
  }
  return AV_CODEC_ID_NONE;
}

// The bytes FFmpeg's packets of the codec are cut by: a block of the codec
// for those with blocks of constant size, the block the codec's setup names
// for QDesign, QCELP's by its rate (full rate without a setup); 0 where none
// can be told.
int BlockBytes(const FileFacts& facts) {
  const int channels = facts.channels;
  const std::vector<uint8_t>& setup = facts.codecSetup;
  switch (facts.row->coding) {
    case Coding::Pcm: return facts.pcm ? facts.pcm->bytesPerSample * channels : 0;
    case Coding::MuLaw:
    case Coding::ALaw:
    case Coding::Mace6:
    case Coding::G722:
    case Coding::G726:
    case Coding::Sdx2:
    case Coding::ImaWs: return channels;
    case Coding::Mace3: return 2 * channels;
    case Coding::Ima4: return 34 * channels;
    case Coding::Gsm610: return 33;
    case Coding::Qdm2:
    case Coding::Qdmc:
      return setup.size() >= 48
                 ? static_cast<int>(std::min<uint32_t>(aiff::BE32(&setup[44]), INT32_MAX))
                 : 0;
    case Coding::Qcelp: return setup.size() >= 25 && setup[24] == 'H' ? 17 : 35;
    case Coding::Dwvw: return 0;
  }
  return 0;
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
  if (facts.row->coding == Coding::Pcm) {
    facts.pcm = aiff::StoredFormFor(*facts.row, facts.bitsPerSample);
    if (!facts.pcm) return std::nullopt;
  }
  // COMM states frames: they must have data to lie in.
  const bool sound = scan.sound && scan.soundFieldsRead;
  if (!sound && facts.commFrames != 0) return std::nullopt;
  if (sound) facts.data = scan.data;
  facts.chan = ChunkData(reader, scan.chan);
  if (auto setup = ChunkData(reader, scan.codecSetup)) facts.codecSetup = std::move(*setup);
  return facts;
}

AVCodecID CodecOf(const FileFacts& facts) {
  switch (facts.row->coding) {
    case Coding::Pcm: return facts.pcm ? PcmCodecOf(*facts.pcm) : AV_CODEC_ID_NONE;
    case Coding::MuLaw: return AV_CODEC_ID_PCM_MULAW;
    case Coding::ALaw: return AV_CODEC_ID_PCM_ALAW;
    case Coding::Ima4: return AV_CODEC_ID_ADPCM_IMA_QT;
    case Coding::Gsm610: return AV_CODEC_ID_GSM;
    case Coding::Mace3: return AV_CODEC_ID_MACE3;
    case Coding::Mace6: return AV_CODEC_ID_MACE6;
    case Coding::G722: return AV_CODEC_ID_ADPCM_G722;
    case Coding::Qdm2: return AV_CODEC_ID_QDM2;
    case Coding::Qdmc: return AV_CODEC_ID_QDMC;
    case Coding::Qcelp: return AV_CODEC_ID_QCELP;
    case Coding::G726: return AV_CODEC_ID_ADPCM_G726LE;
    case Coding::Sdx2: return AV_CODEC_ID_SDX2_DPCM;
    case Coding::ImaWs: return AV_CODEC_ID_ADPCM_IMA_WS;
    case Coding::Dwvw: return AV_CODEC_ID_NONE;
  }
  return AV_CODEC_ID_NONE;
}

ffmpeg::ParametersHandle MakeParameters(const FileFacts& facts) {
  ffmpeg::ParametersHandle parameters(avcodec_parameters_alloc());
  if (!parameters) return parameters;
  AVCodecParameters& p = *parameters;
  p.codec_type = AVMEDIA_TYPE_AUDIO;
  p.codec_id = CodecOf(facts);
  // No positions: the layout is the CHAN chunk's, read by the face.
  p.ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
  p.ch_layout.nb_channels = facts.channels;
  p.sample_rate = static_cast<int>(std::clamp(std::lround(facts.sampleRate), 1L, long{INT32_MAX}));
  // G.726 in AIFF-C is the 40 kbit/s form, whatever COMM's sample size says.
  p.bits_per_coded_sample = facts.row->coding == Coding::G726 ? 5 : facts.bitsPerSample;
  p.block_align = BlockBytes(facts);
  if (!facts.codecSetup.empty()) {
    const size_t size = facts.codecSetup.size();
    p.extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!p.extradata) return nullptr;
    std::memcpy(p.extradata, facts.codecSetup.data(), size);
    p.extradata_size = static_cast<int>(size);
  }
  return parameters;
}

}  // namespace Sonolith::decoder
