#include "decoder/source_strategy.h"

#include "aiff/bytes.h"
#include "aiff/common_chunk.h"
#include "decoder/native_source.h"

namespace Sonolith::decoder {

std::unique_ptr<SourceStrategy> SourceStrategy::Make(const OpenedFile& file,
                                                     const FileFacts& facts) {
  std::unique_ptr<FrameSource> source = NativeSource::Open(file.fd, facts);
  if (!source || source->channels() <= 0 || source->sampleRate() <= 0 || source->frames() < 0)
    return nullptr;
  return std::unique_ptr<SourceStrategy>(new SourceStrategy(std::move(source)));
}

AVCodecID SourceStrategy::codecId() const {
  const uint32_t compression = source_->compression();
  // The source serves these types whatever the case of their letters.
  if (aiff::SameCompressionTypeAnyCase(compression, aiff::FourCC("42n1")) ||
      aiff::SameCompressionTypeAnyCase(compression, aiff::FourCC("23ni"))) {
    switch ((source_->bitsPerSample() + 7) / 8) {
      case 1: return AV_CODEC_ID_PCM_S8;
      case 2: return AV_CODEC_ID_PCM_S16LE;
      case 3: return AV_CODEC_ID_PCM_S24LE;
      case 4: return AV_CODEC_ID_PCM_S32LE;
      default: break;
    }
  }
  return AV_CODEC_ID_NONE;
}

}  // namespace Sonolith::decoder
