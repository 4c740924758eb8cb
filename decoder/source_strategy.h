// Decoding through the project's own frame source, for DWVW, whose codes
// vary in length (native_source.h).
#pragma once

#include <cstdint>
#include <memory>

#include "decoder/decoding_strategy.h"
#include "decoder/file_facts.h"
#include "decoder/packet_decoder.h"

namespace Sonolith::decoder {

class SourceStrategy final : public DecodingStrategy {
 public:
  // The strategy for the file open as file.fd, of facts, when the project's
  // source serves it; null otherwise.
  static std::unique_ptr<SourceStrategy> Make(const OpenedFile& file, const FileFacts& facts);

  int channels() const { return source_->channels(); }
  double sampleRate() const { return source_->sampleRate(); }
  uint32_t compression() const { return source_->compression(); }

  int64_t CountFrames() override { return source_->frames(); }
  HostResult Read(int64_t position, uint32_t count, float* const* out) override {
    return source_->Read(position, count, out);
  }
  // No positions: the face reads the CHAN chunk.
  const AVChannelLayout& channelLayout() const override { return layout_; }

 private:
  explicit SourceStrategy(std::unique_ptr<FrameSource> source) : source_(std::move(source)) {}

  std::unique_ptr<FrameSource> source_;
  AVChannelLayout layout_{};
};

}  // namespace Sonolith::decoder
