#include "transfer/audio_handler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/aiff_writer.h"
#include "support/stored_samples.h"
#include "qelcore/settings.h"

namespace Sonolith {
namespace {

using legacy_testing::AllEncodings;
using legacy_testing::DecodeSample;
using legacy_testing::Encoding;
using legacy_testing::FloatBits;
using legacy_testing::HostBuffers;

// Stored frames in memory, served by a read callback that counts its calls.
struct MemorySource {
  std::vector<uint8_t> bytes;
  uint32_t frameBytes = 0;
  int reads = 0;
  int32_t failWith = 0;
  uint32_t maxFrames = UINT32_MAX;  // frames the "file" really holds

  ReadFramesCallback Callback() {
    return [this](Ulm::File*, AudioHandler&, int64_t start, uint32_t count, uint8_t* out,
                  uint32_t& got) -> int32_t {
      ++reads;
      got = 0;
      if (failWith != 0) return failWith;
      uint64_t frames = std::min<uint64_t>(bytes.size() / frameBytes, maxFrames);
      if (start < 0 || static_cast<uint64_t>(start) >= frames) return 0;
      uint64_t n = std::min<uint64_t>(count, frames - start);
      std::memcpy(out, bytes.data() + start * frameBytes, n * frameBytes);
      got = static_cast<uint32_t>(n);
      return 0;
    };
  }
};

// A handler configured as the parser configures it, over memory.
void Configure(AudioHandler& h, MemorySource& src, HostSampleType type, uint32_t bytesPerSample,
               uint32_t channels, int64_t frames) {
  h.readCallback = src.Callback();
  h.totalFrames = frames;
  h.bytesPerSample = bytesPerSample;
  h.SetChannels(channels, channels);
  // The stored form behind the type, as the parser takes it from the table.
  aiff::StoredSampleForm form{aiff::StoredNumber::SignedInteger, true,
                              static_cast<int32_t>(bytesPerSample)};
  switch (type) {
    case HostSampleType::Int16LE:
    case HostSampleType::Int24LE:
    case HostSampleType::Int32LE: form.bigEndian = false; break;
    case HostSampleType::Float32BE: form.number = aiff::StoredNumber::Float; break;
    default: break;
  }
  h.SetStoredFormat(form);
  h.SetRawBufferSize(65536);
  h.dataStart = 0;
  src.frameBytes = bytesPerSample * channels;
}

// Drives the two transfers as the reader's loop does: copy from the window,
// refill at the first frame it did not hold.
int32_t ReadRange(AudioHandler& h, float** buffers, int64_t pos, uint32_t count) {
  uint32_t delivered = 0;
  while (count > 0) {
    h.TransferFromAudioBuffer(buffers, pos, count, delivered);
    if (count == 0) break;
    int32_t r = h.TransferToAudioBuffer(pos, nullptr);
    if (r != 0) return r;
  }
  return 0;
}

bool HandlerConverts(HostSampleType t) {
  switch (t) {
    case HostSampleType::Int8:
    case HostSampleType::Int16LE:
    case HostSampleType::Int24LE:
    case HostSampleType::Int32LE:
    case HostSampleType::Int16BE:
    case HostSampleType::Int24BE:
    case HostSampleType::Int32BE:
    case HostSampleType::Float32BE: return true;
    default: return false;
  }
}

// Every encoding the parser can hand over, over channel counts that take each
// split path (whole-frame routines, groups of 8/4/2/1), with frame counts that
// leave remainders in the conversion and in the split, read in odd-sized
// requests across several window fills.
TEST(AudioHandlerTest, DeliversEveryEncodingAndChannelCountExactly) {
  for (const Encoding& e : AllEncodings()) {
    if (!HandlerConverts(e.type)) continue;
    for (uint32_t channels : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 12u}) {
      SCOPED_TRACE(std::string(e.name) + " x" + std::to_string(channels));
      const uint32_t frameBytes = e.bytes * channels;
      const uint32_t perFill = 65536 / frameBytes;
      const uint32_t frames = perFill * 2 + 37;
      MemorySource src;
      src.bytes = aiff_test::RandomBytes(size_t{frames} * frameBytes, channels * 31 + e.bytes);
      AudioHandler h;
      Configure(h, src, e.type, e.bytes, channels, frames);
      ASSERT_EQ(h.sampleType(), e.type);
      HostBuffers out(channels, frames);
      std::vector<float*> at(channels);
      for (uint32_t pos = 0; pos < frames;) {
        uint32_t n = std::min<uint32_t>(777, frames - pos);
        for (uint32_t k = 0; k < channels; ++k) at[k] = out.pointers[k] + pos;
        ASSERT_EQ(ReadRange(h, at.data(), pos, n), 0);
        pos += n;
      }
      EXPECT_EQ(src.reads, 3);
      for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t k = 0; k < channels; ++k) {
          float want = DecodeSample(e.type, src.bytes.data() + f * frameBytes + k * e.bytes);
          ASSERT_EQ(FloatBits(out.storage[k][f]), FloatBits(want)) << "frame " << f << " ch " << k;
        }
      }
    }
  }
}

TEST(AudioHandlerTest, WindowServesRequestsInsideItAndRefillsAtTheRequestedFrame) {
  MemorySource src;
  src.bytes = aiff_test::RandomBytes(40000 * 4, 5);
  AudioHandler h;
  Configure(h, src, HostSampleType::Int16BE, 2, 2, 40000);
  EXPECT_EQ(h.bufferCapacity(), 32768);
  HostBuffers out(2, 1000);

  ASSERT_EQ(ReadRange(h, out.data(), 0, 1000), 0);
  EXPECT_EQ(src.reads, 1);
  EXPECT_EQ(h.bufferStartFrame(), 0);
  EXPECT_EQ(h.framesInBuffer(), 16384u);

  ASSERT_EQ(ReadRange(h, out.data(), 1000, 1000), 0);
  EXPECT_EQ(src.reads, 1) << "a request inside the window needs no file read";
  EXPECT_EQ(FloatBits(out.storage[1][999]),
            FloatBits(DecodeSample(HostSampleType::Int16BE, &src.bytes[(1999) * 4 + 2])));

  ASSERT_EQ(ReadRange(h, out.data(), 20000, 10), 0);
  EXPECT_EQ(src.reads, 2);
  EXPECT_EQ(h.bufferStartFrame(), 20000);
  EXPECT_EQ(h.framesInBuffer(), 16384u);

  // A request before the window refills from exactly that frame.
  ASSERT_EQ(ReadRange(h, out.data(), 19990, 5), 0);
  EXPECT_EQ(h.bufferStartFrame(), 19990);
}

TEST(AudioHandlerTest, CopyStopsAtTheWindowEndAndOutsideTheWindowCopiesNothing) {
  MemorySource src;
  src.bytes = aiff_test::RandomBytes(40000 * 2, 6);
  AudioHandler h;
  Configure(h, src, HostSampleType::Int16BE, 2, 1, 40000);
  ASSERT_EQ(h.TransferToAudioBuffer(0, nullptr), 0);
  ASSERT_EQ(h.framesInBuffer(), 32768u);

  HostBuffers out(1, 100);
  int64_t pos = 32700;
  uint32_t count = 100, delivered = 0;
  h.TransferFromAudioBuffer(out.data(), pos, count, delivered);
  EXPECT_EQ(pos, 32768);
  EXPECT_EQ(count, 32u);
  EXPECT_EQ(delivered, 68u);
  EXPECT_EQ(out.storage[0][68], -7.0f);

  h.TransferFromAudioBuffer(out.data(), pos, count, delivered);
  EXPECT_EQ(pos, 32768);
  EXPECT_EQ(count, 32u);
  EXPECT_EQ(delivered, 68u);
}

TEST(AudioHandlerTest, SelectedChannelIsDeliveredAloneAndMissingChannelsAreSilent) {
  const uint32_t frames = 500;
  MemorySource src;
  src.bytes = aiff_test::RandomBytes(frames * 6 * 3, 7);
  for (int32_t channel : {4, 0, 5, -1, 6, 1000}) {
    SCOPED_TRACE(channel);
    AudioHandler h;
    Configure(h, src, HostSampleType::Int24BE, 3, 6, frames);
    h.SelectChannel(channel);
    EXPECT_EQ(h.outputChannelCount(), 1u);
    HostBuffers out(1, frames);
    ASSERT_EQ(ReadRange(h, out.data(), 0, frames), 0);
    for (uint32_t f = 0; f < frames; ++f) {
      float want = (channel >= 0 && channel < 6)
                       ? DecodeSample(HostSampleType::Int24BE, &src.bytes[f * 18 + channel * 3])
                       : 0.0f;
      ASSERT_EQ(FloatBits(out.storage[0][f]), FloatBits(want)) << f;
    }
  }
}

TEST(AudioHandlerTest, ShortFillHoldsWhatArrivedAndTheNextFillAnswersNoData) {
  MemorySource src;
  src.bytes = aiff_test::RandomBytes(100000 * 4, 8);
  src.maxFrames = 30010;  // the file ends before the frames COMM states
  AudioHandler h;
  Configure(h, src, HostSampleType::Int16BE, 2, 2, 100000);
  ASSERT_EQ(h.TransferToAudioBuffer(30000, nullptr), 0);
  EXPECT_EQ(h.framesInBuffer(), 10u);

  HostBuffers out(2, 20);
  int64_t pos = 30000;
  uint32_t count = 20, delivered = 0;
  h.TransferFromAudioBuffer(out.data(), pos, count, delivered);
  EXPECT_EQ(delivered, 10u);
  EXPECT_EQ(h.TransferToAudioBuffer(pos, nullptr), static_cast<int32_t>(HostResult::NoData));
  EXPECT_EQ(h.framesInBuffer(), 0u);
  EXPECT_EQ(h.bufferStartFrame(), 30010);
}

TEST(AudioHandlerTest, CallbackFailureIsAnsweredAndLeavesAnEmptyWindow) {
  MemorySource src;
  src.bytes = aiff_test::RandomBytes(1000 * 4, 9);
  AudioHandler h;
  Configure(h, src, HostSampleType::Int16BE, 2, 2, 1000);
  ASSERT_EQ(h.TransferToAudioBuffer(0, nullptr), 0);
  src.failWith = -1;
  EXPECT_EQ(h.TransferToAudioBuffer(0, nullptr), -1);
  EXPECT_EQ(h.framesInBuffer(), 0u);
  HostBuffers out(2, 4);
  int64_t pos = 0;
  uint32_t count = 4, delivered = 0;
  h.TransferFromAudioBuffer(out.data(), pos, count, delivered);
  EXPECT_EQ(delivered, 0u);
  EXPECT_EQ(out.storage[0][0], -7.0f);
}

TEST(AudioHandlerTest, ClampToEndAndResolvePosition) {
  AudioHandler h;
  h.totalFrames = 1000;
  struct Case {
    int64_t position;
    uint32_t count;
    bool clamped;
    uint32_t after;
  };
  for (const Case& c : std::vector<Case>{{0, 999, false, 999},
                                         {0, 1000, true, 1000},
                                         {990, 20, true, 10},
                                         {1000, 5, true, 0},
                                         {1001, 5, true, 0},
                                         {0, 0, false, 0},
                                         {999, UINT32_MAX, true, 1}}) {
    uint32_t count = c.count;
    EXPECT_EQ(h.ClampToEnd(count, c.position), c.clamped) << c.position << "+" << c.count;
    EXPECT_EQ(count, c.after) << c.position << "+" << c.count;
  }

  EXPECT_EQ(h.ResolvePosition(-1), 0) << "no completed read: start at the first frame";
  EXPECT_EQ(h.ResolvePosition(17), 17);
  h.lastPosition = 250;
  EXPECT_EQ(h.ResolvePosition(-1), 250);
  EXPECT_EQ(h.ResolvePosition(-99), 250);
  EXPECT_EQ(h.ResolvePosition(0), 0);
}

TEST(AudioHandlerTest, StoredFormatTable) {
  using N = aiff::StoredNumber;
  using T = HostSampleType;
  struct Case {
    std::optional<aiff::StoredSampleForm> form;
    uint32_t bytes;  // the handler's bytesPerSample
    HostSampleType want;
  };
  for (const Case& c : std::vector<Case>{
           {aiff::StoredSampleForm{N::SignedInteger, true, 1}, 1, T::Int8},
           {aiff::StoredSampleForm{N::SignedInteger, true, 2}, 2, T::Int16BE},
           {aiff::StoredSampleForm{N::SignedInteger, true, 3}, 3, T::Int24BE},
           {aiff::StoredSampleForm{N::SignedInteger, true, 4}, 4, T::Int32BE},
           {aiff::StoredSampleForm{N::SignedInteger, true, 5}, 5, T::Other},
           {aiff::StoredSampleForm{N::SignedInteger, true, 0}, 0, T::Other},
           {aiff::StoredSampleForm{N::SignedInteger, false, 1}, 1, T::Int8},
           {aiff::StoredSampleForm{N::SignedInteger, false, 2}, 2, T::Int16LE},
           {aiff::StoredSampleForm{N::SignedInteger, false, 3}, 3, T::Int24LE},
           {aiff::StoredSampleForm{N::SignedInteger, false, 4}, 4, T::Int32LE},
           {aiff::StoredSampleForm{N::Float, true, 4}, 4, T::Float32BE},
           {aiff::StoredSampleForm{N::Float, true, 2}, 2, T::Other},
           {aiff::StoredSampleForm{N::Float, true, 8}, 8, T::Other},
           // No form (a sample size the table gives none), or one whose width
           // is not the handler's: nothing to convert.
           {std::nullopt, 2, T::Other},
           {aiff::StoredSampleForm{N::SignedInteger, true, 3}, 2, T::Other},
       }) {
    SCOPED_TRACE(c.form
                     ? std::to_string(static_cast<int>(c.form->number)) +
                           (c.form->bigEndian ? " BE " : " LE ") +
                           std::to_string(c.form->bytesPerSample) + " at " + std::to_string(c.bytes)
                     : std::string("none"));
    AudioHandler h;
    h.bytesPerSample = c.bytes;
    EXPECT_EQ(h.SetStoredFormat(c.form), c.want);
    EXPECT_EQ(h.sampleType(), c.want == T::Other ? T::Int16LE : c.want);
  }
}

TEST(AudioHandlerTest, RawBufferSizeSetsWholeFrameCapacityAndEmptiesTheWindow) {
  struct Case {
    uint32_t bytesPerSample, channels;
    int32_t capacity;
  };
  for (const Case& c :
       std::vector<Case>{{2, 2, 32768}, {3, 2, 21844}, {3, 6, 21840}, {4, 3, 16383}, {2, 0, 0}}) {
    AudioHandler h;
    h.bytesPerSample = c.bytesPerSample;
    h.SetChannels(c.channels, c.channels);
    h.lastPosition = 5;
    h.SetRawBufferSize(65536);
    EXPECT_EQ(h.bufferCapacity(), c.capacity) << c.bytesPerSample << "x" << c.channels;
    EXPECT_EQ(h.framesInBuffer(), 0u);
    EXPECT_EQ(h.lastPosition, -1);
  }
}

// With profiling on, both transfers run inside their profiler scopes; the logs
// are created once and the transfers behave as without them.
TEST(AudioHandlerTest, TransfersWorkWithProfilingOn) {
  qelcore::settings::SetProfiling(true);
  MemorySource src;
  src.bytes = aiff_test::RandomBytes(100 * 4, 10);
  for (int round = 0; round < 2; ++round) {
    AudioHandler h;
    Configure(h, src, HostSampleType::Int16BE, 2, 2, 100);
    HostBuffers out(2, 100);
    ASSERT_EQ(ReadRange(h, out.data(), 0, 100), 0);
    EXPECT_EQ(FloatBits(out.storage[0][99]),
              FloatBits(DecodeSample(HostSampleType::Int16BE, &src.bytes[99 * 4])));
  }
  qelcore::settings::SetProfiling(false);
}

}  // namespace
}  // namespace Sonolith
