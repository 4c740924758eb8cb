// GSM 6.10 decoding against FFmpeg's gsm decoder on the same bytes, float for
// float: frames from every encoder we can run (libsndfile's AIFF-C writer,
// FFmpeg's and sox's raw GSM writers) over quiet, ordinary and overloaded
// signals, and random bytes, which reach the paths encoders never do
// (clamped lags, residuals that wrap, unstable lattices). Then the state the
// decoder hands out, which must let a fresh decoder go on exactly where the
// first one was.
#include "decoder/gsm610_decoder.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/decoding_stream.h"
#include "decoder/native_decoders.h"
#include "decoder/test_hooks.h"
#include "support/aiff_writer.h"
#include "support/decoder_oracle.h"
#include "support/peer_oracle.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

using aiff_test::Bytes;
using Sonolith::decoder::DecoderState;
using Sonolith::decoder::kGsm610FrameBytes;
using Sonolith::decoder::kGsm610FrameSamples;
using Sonolith::decoder::MakeGsm610Decoder;
using Sonolith::decoder::PacketDecoder;
using Sonolith::decoder::StreamFormat;
using Sonolith::decoder::test_hooks::CostsOf;

constexpr uint32_t kGsmType = 0x47534D20;  // 'GSM '

std::string Dir() { return aiff_test::SharedDir().path(); }

// The whole frames of a well-formed AIFF-C file's sound data.
Bytes SoundFrames(const Bytes& file) { return aiff_test::SoundDataOf(file, kGsm610FrameBytes); }

// FFmpeg's gsm decoder as the decoding stream runs it: whole frames, many to
// a packet.
class FfmpegGsm {
 public:
  FfmpegGsm() : parameters_(avcodec_parameters_alloc()) {
    parameters_->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters_->codec_id = AV_CODEC_ID_GSM;
    parameters_->sample_rate = 8000;
    parameters_->block_align = kGsm610FrameBytes;
    av_channel_layout_default(&parameters_->ch_layout, 1);
    StreamFormat format;
    format.compression = kGsmType;
    format.channels = 1;
    format.sampleRate = 8000;
    format.bitsPerSample = 16;
    format.codec = &Sonolith::decoder::CodecOf(aiff::Coding::Gsm610);
    format.parameters = parameters_;
    decoder_ = Sonolith::decoder::MakeFfmpegPacketDecoder(format);
  }
  ~FfmpegGsm() {
    decoder_.reset();
    avcodec_parameters_free(&parameters_);
  }
  std::vector<float> Decode(const Bytes& frames) {
    const int64_t units = static_cast<int64_t>(frames.size()) / kGsm610FrameBytes;
    std::vector<float> out(static_cast<size_t>(units * kGsm610FrameSamples));
    EXPECT_TRUE(decoder_);
    if (!decoder_) return out;
    decoder_->Reset();
    for (int64_t unit = 0; unit < units;) {
      int64_t n = std::min<int64_t>(units - unit, 500);
      float* to = out.data() + unit * kGsm610FrameSamples;
      EXPECT_TRUE(decoder_->Decode(frames.data() + unit * kGsm610FrameBytes, n, &to));
      unit += n;
    }
    return out;
  }

 private:
  AVCodecParameters* parameters_;
  std::unique_ptr<PacketDecoder> decoder_;
};

// The index of the first sample whose float bits differ, -1 when none.
int64_t FirstDifference(const std::vector<float>& got, const std::vector<float>& want) {
  if (got.size() != want.size()) return static_cast<int64_t>(std::min(got.size(), want.size()));
  for (size_t i = 0; i < got.size(); ++i) {
    if (peer_oracle::FloatBits(got[i]) != peer_oracle::FloatBits(want[i]))
      return static_cast<int64_t>(i);
  }
  return -1;
}

// The decoder's straight decode of frames, handed over in calls of 1 to 700
// frames; some calls (seeded) pass no output and only carry the state on,
// and their samples are taken from want so that a comparison still holds.
std::vector<float> DecodeInPieces(const Bytes& frames, const std::vector<float>& want,
                                  uint32_t seed) {
  std::unique_ptr<PacketDecoder> decoder = MakeGsm610Decoder(1);
  const int64_t units = static_cast<int64_t>(frames.size()) / kGsm610FrameBytes;
  std::vector<float> out(static_cast<size_t>(units * kGsm610FrameSamples), -7.5f);
  std::mt19937 random(seed);
  for (int64_t unit = 0; unit < units;) {
    int64_t n = std::min<int64_t>(units - unit, 1 + random() % (random() % 2 ? 3 : 700));
    const size_t at = static_cast<size_t>(unit * kGsm610FrameSamples);
    float* to = random() % 5 == 0 ? nullptr : out.data() + at;
    EXPECT_TRUE(decoder->Decode(frames.data() + unit * kGsm610FrameBytes, n, &to));
    if (!to)
      std::copy(want.begin() + at, want.begin() + at + n * kGsm610FrameSamples, out.begin() + at);
    unit += n;
  }
  return out;
}

std::string Signal(const std::string& expr, double seconds) {
  return "-f lavfi -i \"aevalsrc=" + expr + ":s=8000:d=" + std::to_string(seconds) + "\"";
}

// The signals every encoder codes: speech-like tones with noise, a whisper,
// an overloaded square wave (the coded residual overshoots), full-scale noise,
// and silence that breaks into a loud tone.
const std::vector<std::pair<std::string, std::string>>& Signals() {
  static const std::vector<std::pair<std::string, std::string>> signals = {
      {"tones", "0.55*sin(2*PI*440*t)+0.3*sin(2*PI*1979*t)+0.05*random(0)"},
      {"whisper", "0.002*sin(2*PI*300*t)+0.0005*random(1)"},
      {"square", "0.999*sgn(sin(2*PI*150*t))"},
      {"noise", "2*random(2)-1"},
      {"burst", "(1+sgn(t-1))/2*0.95*sin(2*PI*97*t)*sin(2*PI*3*t)"},
  };
  return signals;
}

struct Source {
  std::string name;
  Bytes frames;
  std::string file;  // a whole AIFF-C file of the frames as its writer made it, or empty
};

// Every source of frames: each signal through each writer, then random bytes.
std::vector<Source> Sources() {
  std::vector<Source> sources;
  const double seconds = 4;
  for (const auto& [name, expr] : Signals()) {
    const std::string stem = Dir() + "/" + name;
    bellwort_test::Run("ffmpeg -nostdin -hide_banner -loglevel error -y " + Signal(expr, seconds) +
                       " -c:a pcm_s16le " + bellwort_test::Quote(stem + ".wav"));
    // libsndfile writes AIFF-C with 'GSM ' frames itself; FFmpeg's AIFF
    // muxer refuses GSM and sox's AIFF-C writer has no GSM, so their raw GSM
    // frames are taken as they are.
    bellwort_test::Run("sndfile-convert -gsm610 " + bellwort_test::Quote(stem + ".wav") + " " +
                       bellwort_test::Quote(stem + ".aifc") + " > /dev/null");
    sources.push_back({"libsndfile " + name, SoundFrames(aiff_test::ReadFileBytes(stem + ".aifc")),
                       stem + ".aifc"});
    bellwort_test::Run("ffmpeg -nostdin -hide_banner -loglevel error -y -i " +
                       bellwort_test::Quote(stem + ".wav") + " -c:a libgsm -f gsm " +
                       bellwort_test::Quote(stem + ".ff.gsm"));
    sources.push_back({"ffmpeg " + name, aiff_test::ReadFileBytes(stem + ".ff.gsm"), ""});
    bellwort_test::Run("sox " + bellwort_test::Quote(stem + ".wav") + " -t gsm " +
                       bellwort_test::Quote(stem + ".sox.gsm"));
    sources.push_back({"sox " + name, aiff_test::ReadFileBytes(stem + ".sox.gsm"), ""});
  }
  for (uint32_t seed : {1u, 2u, 3u}) {
    sources.push_back({"random " + std::to_string(seed),
                       aiff_test::RandomBytes(4000 * kGsm610FrameBytes, seed), ""});
  }
  // Random frames with the signature nibble in place, and frames of all ones
  // (every field at its largest: lag 127, the loudest pulses) and all zeros
  // (lag 0), alone and mixed into noise.
  Bytes signed_ = aiff_test::RandomBytes(2000 * kGsm610FrameBytes, 9);
  for (size_t i = 0; i < signed_.size(); i += kGsm610FrameBytes)
    signed_[i] = 0xD0 | (signed_[i] & 0x0F);
  sources.push_back({"random, signed", signed_, ""});
  Bytes extremes;
  Bytes noise = aiff_test::RandomBytes(300 * kGsm610FrameBytes, 4);
  for (int f = 0; f < 300; ++f) {
    const uint8_t fill = f % 3 == 0 ? 0xFF : f % 3 == 1 ? 0x00 : 0x55;
    if (f % 7 < 3) {
      extremes.insert(extremes.end(), kGsm610FrameBytes, fill);
    } else {
      extremes.insert(extremes.end(), noise.begin() + f * kGsm610FrameBytes,
                      noise.begin() + (f + 1) * kGsm610FrameBytes);
    }
  }
  sources.push_back({"extremes", extremes, ""});
  return sources;
}

class Gsm610Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sources_ = new std::vector<Source>(Sources()); }
  static void TearDownTestSuite() {
    delete sources_;
    sources_ = nullptr;
  }
  static inline std::vector<Source>* sources_ = nullptr;
};

TEST_F(Gsm610Test, DecodesAsFfmpegOnEveryFrame) {
  FfmpegGsm ffmpeg;
  uint32_t seed = 1;
  for (const Source& source : *sources_) {
    SCOPED_TRACE(source.name);
    ASSERT_GE(source.frames.size(), 100u * kGsm610FrameBytes);
    ASSERT_EQ(source.frames.size() % kGsm610FrameBytes, 0u);
    const std::vector<float> want = ffmpeg.Decode(source.frames);
    EXPECT_EQ(FirstDifference(DecodeInPieces(source.frames, want, seed++), want), -1);
    if (!source.file.empty()) {
      // The whole file through the ffmpeg command: its demuxer hands its
      // decoder the same frames, so the samples are the same.
      std::vector<float> command = bellwort_test::FfmpegDecode(source.file);
      ASSERT_LE(command.size(), want.size());
      ASSERT_GT(command.size() + kGsm610FrameSamples, want.size());
      EXPECT_EQ(
          FirstDifference(std::vector<float>(want.begin(), want.begin() + command.size()), command),
          -1);
    }
  }
}

// A state handed out at a frame boundary, given to a fresh decoder, makes it
// decode the following frames exactly as the straight decode does.
TEST_F(Gsm610Test, KeptStateGoesOnExactly) {
  FfmpegGsm ffmpeg;
  for (const Source& source : *sources_) {
    SCOPED_TRACE(source.name);
    const std::vector<float> want = ffmpeg.Decode(source.frames);
    const int64_t units = static_cast<int64_t>(source.frames.size()) / kGsm610FrameBytes;
    std::unique_ptr<PacketDecoder> straight = MakeGsm610Decoder(1);
    std::vector<float> scratch(static_cast<size_t>(units * kGsm610FrameSamples));
    int64_t done = 0;
    for (int64_t at : {int64_t{0}, int64_t{1}, int64_t{2}, int64_t{37}, units / 2, units - 1}) {
      SCOPED_TRACE("at frame " + std::to_string(at));
      float* none = nullptr;
      ASSERT_TRUE(
          straight->Decode(source.frames.data() + done * kGsm610FrameBytes, at - done, &none));
      done = at;
      DecoderState kept;
      ASSERT_TRUE(straight->SaveState(kept));
      EXPECT_EQ(kept.words.size(), static_cast<size_t>(Sonolith::decoder::kGsm610StateWords));

      std::unique_ptr<PacketDecoder> resumed = MakeGsm610Decoder(1);
      float* first = scratch.data();
      ASSERT_TRUE(resumed->Decode(source.frames.data(), 3, &first));  // some other state first
      ASSERT_TRUE(resumed->RestoreState(kept));
      DecoderState again;
      ASSERT_TRUE(resumed->SaveState(again));
      EXPECT_EQ(again.words, kept.words);
      float* to = scratch.data() + at * kGsm610FrameSamples;
      ASSERT_TRUE(resumed->Decode(source.frames.data() + at * kGsm610FrameBytes, units - at, &to));
      std::vector<float> got(scratch.begin() + at * kGsm610FrameSamples, scratch.end());
      std::vector<float> tail(want.begin() + at * kGsm610FrameSamples, want.end());
      ASSERT_EQ(FirstDifference(got, tail), -1);
    }
  }
}

// A file long enough that the decoding stream keeps its states further apart
// than in a short one: reads that each start before the last one, after a
// first read at the end, deliver the ffmpeg command's samples, and each
// starts from a kept state near it, never from the first frame.
TEST(Gsm610DecoderTest, BackwardReadsInALongFileStartAtKeptStates) {
  const std::string stem = Dir() + "/long";
  bellwort_test::Run("ffmpeg -nostdin -hide_banner -loglevel error -y " +
                     Signal(Signals()[0].second, 150) + " -c:a pcm_s16le " +
                     bellwort_test::Quote(stem + ".wav"));
  bellwort_test::Run("sndfile-convert -gsm610 " + bellwort_test::Quote(stem + ".wav") + " " +
                     bellwort_test::Quote(stem + ".aifc") + " > /dev/null");
  const std::vector<float> want = bellwort_test::FfmpegDecode(stem + ".aifc");
  Sonolith::decoder::DecodingStream stream;
  ASSERT_EQ(stream.Open(stem + ".aifc"), HostResult::Ok);
  const int64_t frames = stream.CountFrames();
  ASSERT_EQ(frames, static_cast<int64_t>(want.size()));
  const int64_t units = frames / kGsm610FrameSamples;
  std::vector<float> out(4096);
  float* pointer = out.data();
  int64_t position = frames - 4096;
  for (int read = 0; read < 30; ++read) {
    SCOPED_TRACE("read at " + std::to_string(position));
    const int64_t skippedBefore = CostsOf(stream).skippedUnits;
    ASSERT_EQ(stream.Read(position, 4096, &pointer), HostResult::Ok);
    ASSERT_EQ(FirstDifference(
                  out, std::vector<float>(want.begin() + position, want.begin() + position + 4096)),
              -1);
    if (read > 0) {
      EXPECT_LT(CostsOf(stream).skippedUnits - skippedBefore, units / 10);
    }
    position -= 4096 * 7 + 1013 * read;
    if (position < 0) position += frames - 8192;
  }
}

// Reads at many positions, on one open and each on a fresh open, equal a
// straight decode of the same file, on the signals where a decoder's state
// is slowest to forget where it started (a pure tone; silence, then a tone)
// and on noise, and on a file with damaged frames.
TEST(Gsm610DecoderTest, ReadsAtAnyPositionEqualAStraightDecode) {
  struct Case {
    const char* name;
    const char* expr;
    bool damaged;
  };
  const Case cases[] = {
      {"noise", "0.8*random(5)-0.4", false},
      {"tone", "0.5*sin(2*PI*440*t)", false},
      {"silence then tone", "if(lt(t\\,9)\\,0\\,0.5*sin(2*PI*440*t))", false},
      {"damaged", "0.55*sin(2*PI*440*t)+0.3*sin(2*PI*1979*t)+0.05*random(0)", true},
  };
  FfmpegGsm ffmpeg;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stem = Dir() + "/positions-" + std::to_string(&c - cases);
    bellwort_test::Run("ffmpeg -nostdin -hide_banner -loglevel error -y " + Signal(c.expr, 24) +
                       " -c:a pcm_s16le " + bellwort_test::Quote(stem + ".wav"));
    bellwort_test::Run("sndfile-convert -gsm610 " + bellwort_test::Quote(stem + ".wav") + " " +
                       bellwort_test::Quote(stem + ".aifc") + " > /dev/null");
    std::string path = stem + ".aifc";
    Bytes file = aiff_test::ReadFileBytes(path);
    if (c.damaged) {
      // Every byte of a few frames, and single bytes of others, changed.
      const Bytes frames = SoundFrames(file);
      const auto data = std::search(file.begin(), file.end(), frames.begin(), frames.begin() + 66);
      ASSERT_NE(data, file.end());
      std::mt19937 random(3);
      for (int i = 0; i < 12; ++i) {
        const size_t frame = random() % (frames.size() / kGsm610FrameBytes);
        const size_t bytes = i % 3 == 0 ? kGsm610FrameBytes : 1;
        for (size_t b = 0; b < bytes; ++b)
          data[static_cast<ptrdiff_t>(frame * kGsm610FrameBytes + b)] ^= 0x5A + i;
      }
      path = aiff_test::SharedDir().Write("positions-damaged.aifc", file);
    }
    const std::vector<float> want = ffmpeg.Decode(SoundFrames(file));
    const auto frames = static_cast<int64_t>(want.size());
    std::mt19937 random(17);
    Sonolith::decoder::DecodingStream kept;
    ASSERT_EQ(kept.Open(path), HostResult::Ok);
    for (int read = 0; read < 40; ++read) {
      const int64_t position = random() % static_cast<uint32_t>(frames);
      const uint32_t count = read % 4 == 0 ? 4096 : 1 + random() % 2000;
      SCOPED_TRACE("read " + std::to_string(count) + " at " + std::to_string(position));
      Sonolith::decoder::DecodingStream fresh;
      Sonolith::decoder::DecodingStream& stream = read % 2 ? fresh : kept;
      if (read % 2) {
        ASSERT_EQ(fresh.Open(path), HostResult::Ok);
      }
      ASSERT_EQ(stream.CountFrames(), frames);
      std::vector<float> out(count);
      float* pointer = out.data();
      ASSERT_EQ(stream.Read(position, count, &pointer), HostResult::Ok);
      const int64_t inside = std::min<int64_t>(count, frames - position);
      ASSERT_EQ(FirstDifference(std::vector<float>(out.begin(), out.begin() + inside),
                                std::vector<float>(want.begin() + position,
                                                   want.begin() + position + inside)),
                -1);
      ASSERT_TRUE(std::all_of(out.begin() + inside, out.end(), [](float f) { return f == 0.0f; }));
    }
  }
}

TEST(Gsm610DecoderTest, RefusesStatesNoDecodeReaches) {
  std::unique_ptr<PacketDecoder> decoder = MakeGsm610Decoder(1);
  Bytes frames = aiff_test::RandomBytes(50 * kGsm610FrameBytes, 5);
  std::vector<float> first(50 * kGsm610FrameSamples);
  float* to = first.data();
  ASSERT_TRUE(decoder->Decode(frames.data(), 50, &to));
  DecoderState kept;
  ASSERT_TRUE(decoder->SaveState(kept));

  struct Case {
    const char* name;
    size_t word;  // the word changed, or SIZE_MAX for a change of size
    int32_t value;
  };
  const Case cases[] = {
      {"a word too many", SIZE_MAX, 1},
      {"a word too few", SIZE_MAX, -1},
      {"a log area ratio past 16 bits", 8, 40000},
      {"a log area ratio below 16 bits", 15, -32769},
      {"de-emphasis memory past 16 bits", 16, 32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderState wrong = kept;
    if (c.word == SIZE_MAX) {
      wrong.words.resize(static_cast<size_t>(static_cast<int32_t>(wrong.words.size()) + c.value));
    } else {
      wrong.words[c.word] = c.value;
    }
    EXPECT_FALSE(decoder->RestoreState(wrong));
    // The refused state left the decoder as it was.
    DecoderState now;
    ASSERT_TRUE(decoder->SaveState(now));
    EXPECT_EQ(now.words, kept.words);
  }
  // The lattice memory takes any value: a state with it at the extremes
  // decodes (on frames that drive it further).
  DecoderState extreme = kept;
  for (size_t i = 0; i < 8; ++i) extreme.words[i] = i % 2 ? INT32_MIN : INT32_MAX;
  ASSERT_TRUE(decoder->RestoreState(extreme));
  EXPECT_TRUE(decoder->Decode(frames.data(), 50, &to));
}

TEST(Gsm610DecoderTest, ServesOneChannelOnly) {
  EXPECT_TRUE(MakeGsm610Decoder(1));
  for (int channels : {0, 2, 6}) EXPECT_FALSE(MakeGsm610Decoder(channels)) << channels;
}

}  // namespace
