// What only tests, benchmarks and fuzzers call: hooks into the decoder
// engine. No product code includes this header; the plug-in exports none of
// it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "decoder/decoding_stream.h"
#include "decoder/decoding_strategy.h"
#include "decoder/file_facts.h"
#include "decoder/native_source.h"
#include "decoder/start_points.h"

namespace Sonolith::decoder::test_hooks {

// The tuning of the strategies made from now on, so that a fuzzer reaches the
// search for a decoder's state with small files. Nothing a host sets reaches
// it.
void SetFindTuningForTest(const FindTuning& tuning);

// Reads what a stream's strategy has counted.
class DecodingStreamPeer {
 public:
  // All of positioning's costs since the stream's Open (none while no file
  // is open).
  static DecodingCosts Costs(const DecodingStream& stream) { return stream.costs(); }
};

// What stream's strategy has counted since its Open.
inline DecodingCosts CostsOf(const DecodingStream& stream) {
  return DecodingStreamPeer::Costs(stream);
}

// A native source for the file open as fd, fileSize bytes long, whose facts
// it reads first (ReadFileFacts); null where NativeSource::Open gives null.
inline std::unique_ptr<NativeSource> OpenNativeSource(int fd, int64_t fileSize) {
  if (fileSize < 0) return nullptr;
  const std::optional<FileFacts> facts = ReadFileFacts(fd, static_cast<uint64_t>(fileSize));
  return facts ? NativeSource::Open(fd, *facts) : nullptr;
}

}  // namespace Sonolith::decoder::test_hooks
