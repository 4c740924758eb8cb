/*
 * Opens a frame source and wraps it in a strategy that takes ownership of it and forwards reads to
 * it.
 */
#include "decoder/source_strategy.h"

#include "decoder/native_source.h"

namespace Sonolith::decoder {

std::unique_ptr<SourceStrategy> SourceStrategy::Make(const OpenedFile& file,
                                                     const FileFacts& facts) {
  std::unique_ptr<FrameSource> source = NativeSource::Open(file.fd, facts);
  // Zero frames pass, but zero channels do not.
  if (!source || source->channels() <= 0 || source->sampleRate() <= 0 || source->frames() < 0)
    return nullptr;
  return std::unique_ptr<SourceStrategy>(new SourceStrategy(std::move(source)));
}

}  // namespace Sonolith::decoder
