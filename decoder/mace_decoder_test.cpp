// MACE 3:1 and 6:1 against the format's reference decoder (the samples it
// gave for two files of a public test collection, tests/support/fixtures)
// and against FFmpeg's mace decoder in-process; then mono streams, the state
// the decoder hands out, and reads through the decoding stream at random
// positions, on the files as written and with a damaged unit.
#include "decoder/mace_decoder.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "decoder/codec_table.h"
#include "decoder/decoding_stream.h"
#include "decoder/native_decoders.h"
#include "support/aiff_writer.h"
#include "support/peer_oracle.h"
#include "support/tool_paths.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

using aiff_test::Bytes;
using Sonolith::decoder::DecoderState;
using Sonolith::decoder::DecodeMace;
using Sonolith::decoder::DecodingStream;
using Sonolith::decoder::kMaceUnitFrames;
using Sonolith::decoder::MaceChannelBytes;
using Sonolith::decoder::MaceChannelState;
using Sonolith::decoder::MaceRatio;
using Sonolith::decoder::MakeMaceDecoder;
using Sonolith::decoder::PacketDecoder;
using Sonolith::decoder::StreamFormat;
using Planar = std::vector<std::vector<float>>;

std::string FixturePath(const std::string& name) {
  return tool_paths::SourceDir() + "/tests/support/fixtures/" + name;
}

struct Fixture {
  const char* file;
  MaceRatio ratio;
  const char* compression;
  AVCodecID ffmpegCodec;
};

void PrintTo(const Fixture& fixture, std::ostream* os) { *os << fixture.file; }

constexpr Fixture kFixtures[] = {
    {"mace3-stereo.aifc", MaceRatio::ThreeToOne, "MAC3", AV_CODEC_ID_MACE3},
    {"mace6-stereo.aifc", MaceRatio::SixToOne, "MAC6", AV_CODEC_ID_MACE6},
};

// The reference decoder's samples of a fixture: its first 300 and last 30
// samples of every channel, as 16-bit integers.
struct Reference {
  int channels = 0;
  int64_t frames = 0;
  std::vector<std::vector<int>> first;
  std::vector<std::vector<int>> last;
};

Reference ReferenceOf(const std::string& file) {
  std::ifstream in(FixturePath("reference.json"));
  const nlohmann::json all = nlohmann::json::parse(in);
  const nlohmann::json& entry = all.at(file);
  Reference r;
  r.channels = entry.at("channels").get<int>();
  r.frames = entry.at("frames").get<int64_t>();
  r.first = entry.at("firstSamples").get<std::vector<std::vector<int>>>();
  r.last = entry.at("lastSamples").get<std::vector<std::vector<int>>>();
  return r;
}

// A float sample back to the 16-bit value it was scaled from.
int Int16Of(float sample) { return static_cast<int>(sample * 32768.0f); }

// Our straight decode of whole units, channel by channel.
Planar DecodeOurs(MaceRatio ratio, const Bytes& data, int channels) {
  const int64_t units =
      static_cast<int64_t>(data.size()) / (int64_t{MaceChannelBytes(ratio)} * channels);
  Planar out(static_cast<size_t>(channels), std::vector<float>(units * kMaceUnitFrames));
  std::vector<MaceChannelState> states(static_cast<size_t>(channels));
  std::vector<float*> planes;
  for (auto& plane : out) planes.push_back(plane.data());
  DecodeMace(ratio, data.data(), units, channels, states.data(), planes.data());
  return out;
}

// FFmpeg's mace decoder as the decoding stream would run it, whole units
// many to a packet.
Planar DecodeFfmpeg(AVCodecID codec, const Bytes& data, int channels, int64_t unitBytes) {
  AVCodecParameters* parameters = avcodec_parameters_alloc();
  parameters->codec_type = AVMEDIA_TYPE_AUDIO;
  parameters->codec_id = codec;
  parameters->sample_rate = 44100;
  parameters->block_align = static_cast<int>(unitBytes);
  av_channel_layout_default(&parameters->ch_layout, channels);
  StreamFormat format;
  format.channels = channels;
  format.sampleRate = 44100;
  format.bitsPerSample = 16;
  format.codec = &Sonolith::decoder::CodecOf(codec == AV_CODEC_ID_MACE3 ? aiff::Coding::Mace3
                                                                        : aiff::Coding::Mace6);
  format.parameters = parameters;
  std::unique_ptr<PacketDecoder> decoder = Sonolith::decoder::MakeFfmpegPacketDecoder(format);
  const int64_t units = static_cast<int64_t>(data.size()) / unitBytes;
  Planar out(static_cast<size_t>(channels), std::vector<float>(units * kMaceUnitFrames));
  EXPECT_TRUE(decoder);
  if (decoder) {
    for (int64_t unit = 0; unit < units;) {
      const int64_t n = std::min<int64_t>(units - unit, 300);
      std::vector<float*> planes;
      for (auto& plane : out) planes.push_back(plane.data() + unit * kMaceUnitFrames);
      EXPECT_TRUE(decoder->Decode(data.data() + unit * unitBytes, n, planes.data()));
      unit += n;
    }
  }
  decoder.reset();
  avcodec_parameters_free(&parameters);
  return out;
}

// Channel c's bytes of an interleaved stream, as a mono stream.
Bytes ChannelBytes(MaceRatio ratio, const Bytes& data, int channels, int c) {
  const size_t per = static_cast<size_t>(MaceChannelBytes(ratio));
  Bytes mono;
  for (size_t at = per * static_cast<size_t>(c); at + per <= data.size(); at += per * channels)
    mono.insert(mono.end(), data.begin() + static_cast<ptrdiff_t>(at),
                data.begin() + static_cast<ptrdiff_t>(at + per));
  return mono;
}

class MaceFixtureTest : public ::testing::TestWithParam<Fixture> {
 protected:
  void SetUp() override {
    file_ = aiff_test::ReadFileBytes(FixturePath(GetParam().file));
    ASSERT_FALSE(file_.empty()) << GetParam().file;
    reference_ = ReferenceOf(GetParam().file);
    unitBytes_ = int64_t{MaceChannelBytes(GetParam().ratio)} * reference_.channels;
    data_ = aiff_test::SoundDataOf(file_, static_cast<size_t>(unitBytes_));
  }
  Bytes file_;
  Bytes data_;
  Reference reference_;
  int64_t unitBytes_ = 0;
};

TEST_P(MaceFixtureTest, EverySampleTheReferenceGaveIsDecoded) {
  const Planar ours = DecodeOurs(GetParam().ratio, data_, reference_.channels);
  const auto frames = static_cast<int64_t>(ours[0].size());
  ASSERT_EQ(frames, reference_.frames);
  for (int c = 0; c < reference_.channels; ++c) {
    SCOPED_TRACE(c);
    const auto& first = reference_.first[static_cast<size_t>(c)];
    const auto& last = reference_.last[static_cast<size_t>(c)];
    for (size_t i = 0; i < first.size(); ++i)
      ASSERT_EQ(Int16Of(ours[static_cast<size_t>(c)][i]), first[i]) << "frame " << i;
    for (size_t i = 0; i < last.size(); ++i) {
      const size_t frame = static_cast<size_t>(frames) - last.size() + i;
      ASSERT_EQ(Int16Of(ours[static_cast<size_t>(c)][frame]), last[i]) << "frame " << frame;
    }
  }
}

// Where FFmpeg gives the reference's samples, ours equal FFmpeg's; over the
// whole file, 3:1 equals FFmpeg everywhere, and 6:1 everywhere but at first
// samples of a pair that FFmpeg rounds the other way, each one step of the
// 8-bit value (257 / 32768) off, the second channel's frame 70 among them.
TEST_P(MaceFixtureTest, AgreesWithFfmpegWhereFfmpegAgreesWithTheReference) {
  const Planar ours = DecodeOurs(GetParam().ratio, data_, reference_.channels);
  const Planar ffmpeg = DecodeFfmpeg(GetParam().ffmpegCodec, data_, reference_.channels, unitBytes_);
  int64_t apart = 0;
  for (int c = 0; c < reference_.channels; ++c) {
    const auto& o = ours[static_cast<size_t>(c)];
    const auto& f = ffmpeg[static_cast<size_t>(c)];
    ASSERT_EQ(o.size(), f.size());
    for (size_t i = 0; i < o.size(); ++i) {
      if (peer_oracle::FloatBits(o[i]) == peer_oracle::FloatBits(f[i])) continue;
      ASSERT_EQ(GetParam().ratio, MaceRatio::SixToOne) << c << " " << i;
      ASSERT_EQ(i % 2, 0u) << c << " " << i;
      ASSERT_EQ(std::abs(Int16Of(o[i]) - Int16Of(f[i])), 257) << c << " " << i;
      // FFmpeg disagrees with the reference there too, where it is known.
      const auto& first = reference_.first[static_cast<size_t>(c)];
      if (i < first.size()) {
        EXPECT_NE(Int16Of(f[i]), first[i]) << c << " " << i;
      }
      ++apart;
    }
  }
  if (GetParam().ratio == MaceRatio::SixToOne) {
    EXPECT_GT(apart, 0);
    EXPECT_NE(Int16Of(ffmpeg[1][70]), Int16Of(ours[1][70]));
  }
}

// Each channel's bytes alone, as a mono stream, decode to that channel's
// samples; for 3:1 FFmpeg's mono decode is the same.
TEST_P(MaceFixtureTest, MonoStreamsDecodeAsTheirChannel) {
  const MaceRatio ratio = GetParam().ratio;
  const Planar stereo = DecodeOurs(ratio, data_, reference_.channels);
  for (int c = 0; c < reference_.channels; ++c) {
    const Bytes mono = ChannelBytes(ratio, data_, reference_.channels, c);
    const Planar ours = DecodeOurs(ratio, mono, 1);
    EXPECT_TRUE(ours[0] == stereo[static_cast<size_t>(c)]) << c;
    if (ratio == MaceRatio::ThreeToOne) {
      const Planar ffmpeg = DecodeFfmpeg(GetParam().ffmpegCodec, mono, 1, MaceChannelBytes(ratio));
      EXPECT_TRUE(ours[0] == ffmpeg[0]) << c;
    }
  }
}

// A decoder handed another's state at any unit goes on exactly as that one
// does; calls of any size, and calls that only carry the state, change
// nothing.
TEST_P(MaceFixtureTest, KeptStateGoesOnExactly) {
  const MaceRatio ratio = GetParam().ratio;
  const int channels = reference_.channels;
  const Planar want = DecodeOurs(ratio, data_, channels);
  const int64_t units = static_cast<int64_t>(data_.size()) / unitBytes_;
  std::unique_ptr<PacketDecoder> first = MakeMaceDecoder(ratio, channels);
  std::unique_ptr<PacketDecoder> second = MakeMaceDecoder(ratio, channels);
  ASSERT_EQ(first->unitBytes(), unitBytes_);
  ASSERT_EQ(first->unitFrames(), kMaceUnitFrames);
  std::mt19937 random(7);
  std::vector<float*> none(static_cast<size_t>(channels), nullptr);
  for (int64_t unit = 0; unit < units;) {
    const int64_t n = std::min<int64_t>(units - unit, 1 + random() % 40);
    DecoderState state;
    ASSERT_TRUE(first->SaveState(state));
    ASSERT_TRUE(second->RestoreState(state));
    Planar got(static_cast<size_t>(channels), std::vector<float>(n * kMaceUnitFrames));
    std::vector<float*> planes;
    for (auto& plane : got) planes.push_back(plane.data());
    ASSERT_TRUE(second->Decode(data_.data() + unit * unitBytes_, n, planes.data()));
    for (int c = 0; c < channels; ++c) {
      ASSERT_TRUE(std::equal(got[c].begin(), got[c].end(),
                             want[c].begin() + unit * kMaceUnitFrames))
          << unit;
    }
    ASSERT_TRUE(first->Decode(data_.data() + unit * unitBytes_, n, none.data()));
    unit += n;
  }
  // A state no decode reaches is refused, and the decoder left as it was.
  DecoderState bad;
  ASSERT_TRUE(first->SaveState(bad));
  bad.words[0] = -1;
  EXPECT_FALSE(second->RestoreState(bad));
  bad.words.pop_back();
  EXPECT_FALSE(second->RestoreState(bad));
}

// Random reads through the decoding stream, on one open, equal the straight
// decode; on the file with one unit damaged too, whose damage stays in the
// frames from that unit on until the decoder's state settles back onto the
// undamaged decode's, and fails no read.
TEST_P(MaceFixtureTest, RandomReadsEqualAStraightDecode) {
  const MaceRatio ratio = GetParam().ratio;
  const int channels = reference_.channels;
  const int64_t units = static_cast<int64_t>(data_.size()) / unitBytes_;
  const int64_t damagedUnit = units / 3;
  Bytes damaged = file_;
  {
    const auto at = std::search(damaged.begin(), damaged.end(), data_.begin(), data_.begin() + 64);
    ASSERT_NE(at, damaged.end());
    for (int64_t b = 0; b < unitBytes_; ++b) at[damagedUnit * unitBytes_ + b] ^= 0xA5;
  }
  const Bytes damagedData = aiff_test::SoundDataOf(damaged, static_cast<size_t>(unitBytes_));
  const Planar clean = DecodeOurs(ratio, data_, channels);
  const Planar hurt = DecodeOurs(ratio, damagedData, channels);
  // Before the damaged unit the two agree; after it they differ for a while
  // and then agree again.
  int64_t lastApart = -1;
  for (int c = 0; c < channels; ++c) {
    for (size_t i = 0; i < clean[c].size(); ++i) {
      if (clean[c][i] == hurt[c][i]) continue;
      ASSERT_GE(static_cast<int64_t>(i), damagedUnit * kMaceUnitFrames);
      lastApart = std::max<int64_t>(lastApart, static_cast<int64_t>(i));
    }
  }
  EXPECT_GE(lastApart, damagedUnit * kMaceUnitFrames);
  EXPECT_LT(lastApart, static_cast<int64_t>(clean[0].size()) - 1);

  const std::string name = std::string(GetParam().file);
  for (const auto& [path, want] :
       {std::pair{FixturePath(name), &clean},
        std::pair{aiff_test::SharedDir().Write("damaged-" + name, damaged), &hurt}}) {
    SCOPED_TRACE(path);
    DecodingStream stream;
    ASSERT_EQ(stream.Open(path), HostResult::Ok);
    ASSERT_EQ(stream.CountFrames(), reference_.frames);
    std::mt19937 random(11);
    for (int i = 0; i < 200; ++i) {
      const int64_t position = random() % static_cast<uint32_t>(reference_.frames + 20);
      const uint32_t count = 1 + random() % (i % 3 == 0 ? 3000 : 40);
      Planar got(static_cast<size_t>(channels), std::vector<float>(count));
      std::vector<float*> planes;
      for (auto& plane : got) planes.push_back(plane.data());
      ASSERT_EQ(stream.Read(position, count, planes.data()), HostResult::Ok);
      for (int c = 0; c < channels; ++c) {
        for (uint32_t k = 0; k < count; ++k) {
          const int64_t frame = position + k;
          const float expected =
              frame < reference_.frames ? (*want)[c][static_cast<size_t>(frame)] : 0.0f;
          ASSERT_EQ(peer_oracle::FloatBits(got[c][k]), peer_oracle::FloatBits(expected))
              << position << " " << count << " channel " << c << " frame " << frame;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MaceFixtureTest, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) {
                           return info.param.ratio == MaceRatio::ThreeToOne ? "Mace3" : "Mace6";
                         });

// The decoding stream serves MACE with this decoder, whatever the channel
// count, and the decoder refuses no channel count but zero.
TEST(MaceDecoderTest, ServesEveryChannelCount) {
  EXPECT_EQ(MakeMaceDecoder(MaceRatio::ThreeToOne, 0), nullptr);
  for (int channels : {1, 2, 3, 6}) {
    for (auto [ratio, type] : {std::pair{MaceRatio::ThreeToOne, 0x4D414333u},
                               std::pair{MaceRatio::SixToOne, 0x4D414336u}}) {
      StreamFormat format;
      format.compression = type;
      format.channels = channels;
      format.sampleRate = 22050;
      std::unique_ptr<PacketDecoder> decoder = Sonolith::decoder::MakeNativePacketDecoder(format);
      ASSERT_NE(decoder, nullptr) << channels;
      EXPECT_EQ(decoder->unitBytes(), int64_t{MaceChannelBytes(ratio)} * channels);
      EXPECT_EQ(decoder->unitFrames(), kMaceUnitFrames);
      EXPECT_FALSE(decoder->independentUnits());
    }
  }
}

// Files of arbitrary bytes, mono to three channels, whole and cut short
// inside their last unit: the stream reports the whole units the data holds
// and delivers our straight decode at any position; FFmpeg's decoder (which
// takes one or two channels) gives the same samples but at the first of 6:1's
// pairs that it rounds the other way, one 8-bit step apart (modulo 256, as
// the value wraps).
TEST(MaceDecoderTest, CraftedFilesDecodeAtAnyPosition) {
  struct Case {
    MaceRatio ratio;
    const char* compression;
    AVCodecID codec;
    int16_t channels;
    size_t cut;  // bytes cut from the end of the file
  };
  const Case cases[] = {
      {MaceRatio::ThreeToOne, "MAC3", AV_CODEC_ID_MACE3, 2, 0},
      {MaceRatio::SixToOne, "MAC6", AV_CODEC_ID_MACE6, 1, 0},
      {MaceRatio::ThreeToOne, "MAC3", AV_CODEC_ID_MACE3, 1, 1},
      {MaceRatio::SixToOne, "MAC6", AV_CODEC_ID_MACE6, 2, 1},
      {MaceRatio::ThreeToOne, "MAC3", AV_CODEC_ID_NONE, 3, 5},
      {MaceRatio::SixToOne, "MAC6", AV_CODEC_ID_NONE, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.compression) + " " + std::to_string(c.channels) + " channels, cut " +
                 std::to_string(c.cut));
    Bytes file = aiff_test::SimpleFile(c.channels, 16, 22050, aiff_test::RandomBytes(30001, 4),
                                       c.compression, 1000);
    file.resize(file.size() - c.cut);
    const int64_t unitBytes = int64_t{MaceChannelBytes(c.ratio)} * c.channels;
    const Bytes data = aiff_test::SoundDataOf(file, static_cast<size_t>(unitBytes));
    const Planar want = DecodeOurs(c.ratio, data, c.channels);
    const auto frames = static_cast<int64_t>(want[0].size());
    ASSERT_EQ(frames, static_cast<int64_t>(data.size()) / unitBytes * kMaceUnitFrames);
    if (c.codec != AV_CODEC_ID_NONE) {
      const Planar ffmpeg = DecodeFfmpeg(c.codec, data, c.channels, unitBytes);
      for (int ch = 0; ch < c.channels; ++ch) {
        for (size_t i = 0; i < want[ch].size(); ++i) {
          // The 8-bit values (the high bytes), which wrap around.
          auto high = [](float sample) { return static_cast<uint16_t>(Int16Of(sample)) >> 8; };
          const int apart = (high(want[ch][i]) - high(ffmpeg[ch][i])) & 0xFF;
          const bool roundedApart =
              c.ratio == MaceRatio::SixToOne && i % 2 == 0 && (apart == 1 || apart == 255);
          ASSERT_TRUE(apart == 0 || roundedApart) << ch << " " << i;
        }
      }
    }
    const std::string path = aiff_test::WriteNumbered("crafted-mace", file);
    DecodingStream stream;
    ASSERT_EQ(stream.Open(path), HostResult::Ok);
    ASSERT_EQ(stream.CountFrames(), frames);
    std::mt19937 random(5);
    for (int i = 0; i < 60; ++i) {
      const int64_t position = i == 0 ? 0 : random() % static_cast<uint32_t>(frames + 10);
      const uint32_t count = i == 0 ? static_cast<uint32_t>(frames) : 1 + random() % 5000;
      Planar got(static_cast<size_t>(c.channels), std::vector<float>(count));
      std::vector<float*> planes;
      for (auto& plane : got) planes.push_back(plane.data());
      ASSERT_EQ(stream.Read(position, count, planes.data()), HostResult::Ok);
      for (int ch = 0; ch < c.channels; ++ch) {
        for (uint32_t k = 0; k < count; ++k) {
          const int64_t frame = position + k;
          const float expected = frame < frames ? want[ch][static_cast<size_t>(frame)] : 0.0f;
          ASSERT_EQ(peer_oracle::FloatBits(got[ch][k]), peer_oracle::FloatBits(expected))
              << position << " " << count << " channel " << ch << " frame " << frame;
        }
      }
    }
  }
}

}  // namespace
