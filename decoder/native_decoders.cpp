/*
 * Picks a stream's decoder through its codec's row, which one function looks up by compression
 * type and the other takes from the format.
 */
#include "decoder/native_decoders.h"

#include "aiff/compression_type.h"

namespace Sonolith::decoder {

std::unique_ptr<PacketDecoder> MakeNativePacketDecoder(const StreamFormat& format) {
  if (format.channels < 1) return nullptr;
  const aiff::CompressionForm* row = aiff::FindCompression(format.compression, true);
  if (row == nullptr) return nullptr;
  const Codec& codec = CodecOf(row->coding);
  if (!codec.native) return nullptr;
  // The row found replaces the caller's codec in a copy, so format.codec may be null here.
  StreamFormat own = format;
  own.codec = &codec;
  if (!own.pcm) own.pcm = aiff::StoredFormFor(*row, format.bitsPerSample);
  return codec.native(own);
}

std::unique_ptr<PacketDecoder> MakePacketDecoder(const StreamFormat& format) {
  const Codec* codec = format.codec;
  if (codec == nullptr || format.channels < 1) return nullptr;
  // The row's own maker has the last word: where it returns null, FFmpeg is not tried.
  if (codec->native) return codec->native(format);
  if (codec->ServedByFfmpeg()) return MakeFfmpegPacketDecoder(format);
  return nullptr;
}

}  // namespace Sonolith::decoder
