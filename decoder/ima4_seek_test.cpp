// The IMA 4:1 state resolver against straight decodes: on files from FFmpeg's
// and libsndfile's writers, quiet and loud enough to clip, and on streams
// whose headers reset the state or break the header rule, every state it
// finds decodes the rest of the stream exactly as a decode from the first
// group does.
#include "decoder/ima4_seek.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/decoding_stream.h"
#include "decoder/test_hooks.h"
#include "support/aiff_writer.h"
#include "support/decoder_oracle.h"
#include "support/peer_oracle.h"

namespace {

using Sonolith::decoder::DecodeIma4Groups;
using Sonolith::decoder::Ima4ChannelState;
using Sonolith::decoder::Ima4HeadersFollowState;
using Sonolith::decoder::Ima4StateResolver;
using Sonolith::decoder::kIma4BlockBytes;
using Sonolith::decoder::kIma4BlockFrames;
using Bytes = std::vector<uint8_t>;
using Status = Ima4StateResolver::Status;

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// The sound data of a file one of the writers made: from SSND's offset to
// the end of SSND or of the file, whole block groups only.
Bytes SoundData(const std::string& path, int channels) {
  return aiff_test::SoundDataOf(aiff_test::ReadFileBytes(path),
                                static_cast<size_t>(kIma4BlockBytes) * channels);
}

enum class Writer { Ffmpeg, Libsndfile };

// An IMA 4:1 stream of a signal (an aevalsrc expression per channel, joined
// by '|') from one of the writers.
Bytes Write(Writer writer, const std::string& name, const std::string& signal, int channels,
            double seconds) {
  const std::string dir = aiff_test::SharedDir().path();
  const std::string path = dir + "/" + name + ".aifc";
  const std::string source = "ffmpeg -nostdin -hide_banner -y -f lavfi -i \"aevalsrc=" + signal +
                             ":s=44100:d=" + std::to_string(seconds) + "\" ";
  if (writer == Writer::Ffmpeg) {
    EXPECT_TRUE(peer_oracle::RunQuietly(source + "-c:a adpcm_ima_qt -f aiff " + Quote(path)));
  } else {
    const std::string wav = dir + "/" + name + ".wav";
    EXPECT_TRUE(peer_oracle::RunQuietly(source + "-c:a pcm_s16le " + Quote(wav)));
    EXPECT_TRUE(
        peer_oracle::RunQuietly("sndfile-convert -ima-adpcm " + Quote(wav) + " " + Quote(path)));
  }
  return SoundData(path, channels);
}

// A straight decode from the first group: the state before every group and
// every frame, planar.
struct Straight {
  std::vector<std::vector<Ima4ChannelState>> before;
  std::vector<std::vector<float>> frames;
  int64_t clipped = 0;  // samples at either end of the range
};

Straight Decode(const Bytes& data, int channels) {
  const int64_t groups = static_cast<int64_t>(data.size()) / (kIma4BlockBytes * channels);
  Straight s;
  s.frames.assign(static_cast<size_t>(channels),
                  std::vector<float>(static_cast<size_t>(groups * kIma4BlockFrames)));
  std::vector<float*> out;
  for (auto& channel : s.frames) out.push_back(channel.data());
  std::vector<Ima4ChannelState> states(static_cast<size_t>(channels));
  for (int64_t g = 0; g < groups; ++g) {
    s.before.push_back(states);
    DecodeIma4Groups(data.data() + g * kIma4BlockBytes * channels, 1, channels, states.data(),
                     out.data(), g * kIma4BlockFrames);
  }
  for (const auto& channel : s.frames) {
    s.clipped += std::count_if(channel.begin(), channel.end(),
                               [](float v) { return v == 32767.0f / 32768.0f || v == -1.0f; });
  }
  return s;
}

// Decodes from group `from` with the given state to the end of the stream
// and tells where it first differs from the straight decode.
::testing::AssertionResult DecodesOnExactly(const Bytes& data, int channels,
                                            const Straight& straight, int64_t from,
                                            std::vector<Ima4ChannelState> state) {
  const int64_t groups = static_cast<int64_t>(straight.before.size());
  std::vector<std::vector<float>> frames(
      static_cast<size_t>(channels),
      std::vector<float>(static_cast<size_t>((groups - from) * kIma4BlockFrames)));
  std::vector<float*> out;
  for (auto& channel : frames) out.push_back(channel.data());
  DecodeIma4Groups(data.data() + from * kIma4BlockBytes * channels, groups - from, channels,
                   state.data(), out.data(), 0);
  for (int c = 0; c < channels; ++c) {
    for (size_t i = 0; i < frames[c].size(); ++i) {
      if (peer_oracle::FloatBits(frames[c][i]) !=
          peer_oracle::FloatBits(
              straight.frames[c][static_cast<size_t>(from * kIma4BlockFrames) + i])) {
        return ::testing::AssertionFailure() << "channel " << c << " differs at frame "
                                             << from * kIma4BlockFrames + static_cast<int64_t>(i);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

struct Tally {
  int resolved = 0;
  int failed = 0;
  int ranOut = 0;
};

// Resolves from every step-th group before `last` (all when negative) and
// checks each state found.
Tally ResolveEverywhere(const Bytes& data, int channels, const Straight& straight, int64_t step,
                        int64_t last = -1) {
  const int64_t groups = static_cast<int64_t>(straight.before.size());
  const int64_t groupBytes = int64_t{kIma4BlockBytes} * channels;
  Ima4StateResolver resolver(channels);
  Tally tally;
  for (int64_t start = 0; start < (last < 0 ? groups : last); start += step) {
    const Status status = resolver.Walk(data.data() + start * groupBytes, groups - start);
    if (status == Status::Failed) ++tally.failed;
    if (status == Status::NeedMore) ++tally.ranOut;
    if (status != Status::Resolved) continue;
    ++tally.resolved;
    const int64_t at = start + resolver.resolvedGroup();
    EXPECT_LE(resolver.resolvedGroup(), resolver.groupsTaken());
    EXPECT_TRUE(DecodesOnExactly(data, channels, straight, at, resolver.state()))
        << "start " << start;
  }
  return tally;
}

const std::string kTones = "0.55*sin(2*PI*440*t)+0.3*sin(2*PI*1979*t)+0.05*random(0)";
const std::string kQuiet = "0.01*sin(2*PI*300*t)+0.002*random(1)";
const std::string kNoise = "0.9*(2*random(2)-1)";
// Square waves at full scale: the decoder overshoots and clips at every edge.
const std::string kClipping = "0.999*sgn(sin(2*PI*220*t))";
const std::string kLoudTones = "0.99*sin(2*PI*97*t)+0.01*random(3)";

struct Case {
  const char* name;
  Writer writer;
  std::string signal;
  int channels;
  bool clips;
};

TEST(Ima4StateResolver, StatesFoundDecodeAsTheStraightDecodeOnWritersFiles) {
  const std::vector<Case> cases = {
      {"ffmpeg-tones", Writer::Ffmpeg, kTones + "|" + kNoise, 2, false},
      {"ffmpeg-quiet", Writer::Ffmpeg, kQuiet, 1, false},
      {"ffmpeg-clipping", Writer::Ffmpeg, kClipping + "|" + kLoudTones, 2, true},
      {"sndfile-tones", Writer::Libsndfile, kTones + "|" + kNoise, 2, false},
      {"sndfile-quiet", Writer::Libsndfile, kQuiet, 1, false},
      {"sndfile-clipping", Writer::Libsndfile, kClipping, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = Write(c.writer, c.name, c.signal, c.channels, 3.0);
    ASSERT_FALSE(data.empty());
    const Straight straight = Decode(data, c.channels);
    if (c.clips) {
      EXPECT_GT(straight.clipped, 0);
    }
    EXPECT_TRUE(Ima4HeadersFollowState(data.data(), static_cast<int64_t>(straight.before.size()),
                                       c.channels));
    const Tally tally = ResolveEverywhere(data, c.channels, straight, 7);
    // The writers keep the header rule: the walk never rules out every
    // candidate, and only starts too near the end run out of groups.
    EXPECT_EQ(tally.failed, 0);
    EXPECT_GT(tally.resolved, 0);
  }
}

// Three channels, each a mono stream of its own writer, block after block:
// the channels are walked together and resolve each in its own time.
TEST(Ima4StateResolver, ChannelsOfAWiderStreamResolveTogether) {
  const std::vector<Bytes> parts = {Write(Writer::Ffmpeg, "wide-0", kClipping, 1, 2.0),
                                    Write(Writer::Libsndfile, "wide-1", kQuiet, 1, 2.0),
                                    Write(Writer::Ffmpeg, "wide-2", kNoise, 1, 2.0)};
  size_t blocks = parts[0].size();
  for (const Bytes& part : parts) blocks = std::min(blocks, part.size());
  blocks /= kIma4BlockBytes;
  Bytes data;
  for (size_t b = 0; b < blocks; ++b) {
    for (const Bytes& part : parts) {
      data.insert(data.end(), part.begin() + b * kIma4BlockBytes,
                  part.begin() + (b + 1) * kIma4BlockBytes);
    }
  }
  const Straight straight = Decode(data, 3);
  const Tally tally = ResolveEverywhere(data, 3, straight, 5);
  EXPECT_EQ(tally.failed, 0);
  EXPECT_GT(tally.resolved, 0);
}

// Streams whose headers reset the state: files of the writers spliced one
// after another (at each seam the header's step index or predictor is far
// from the carried one, and the decoder takes the header's), in both orders,
// and a block with a step index past 88, after which the decoder takes the
// next header too. Walks across a seam or the damaged block find the state
// exactly.
//
// Past a damaged block the decoder's predictor stays below the writer's by
// the low bits the reset dropped, while the headers still follow the
// writer's; a walk that starts there finds the writer's state, so walks start
// before the damage only.
TEST(Ima4StateResolver, HeadersThatResetTheStateResolveExactly) {
  const Bytes quiet = Write(Writer::Libsndfile, "splice-quiet", kQuiet, 1, 0.5);
  const Bytes loud = Write(Writer::Ffmpeg, "splice-loud", kClipping, 1, 0.5);
  const Bytes tones = Write(Writer::Ffmpeg, "splice-tones", kTones, 1, 0.5);
  auto join = [](std::initializer_list<const Bytes*> parts) {
    Bytes all;
    for (const Bytes* part : parts) all.insert(all.end(), part->begin(), part->end());
    return all;
  };
  Bytes damaged = join({&tones, &tones});
  damaged[100 * kIma4BlockBytes + 1] = 0x7F;
  struct Stream {
    const char* name;
    Bytes data;
    int64_t last;
  };
  const std::vector<Stream> streams = {
      {"quiet, loud, tones", join({&quiet, &loud, &tones}), -1},
      {"tones, quiet, loud", join({&tones, &quiet, &loud}), -1},
      {"damaged block", damaged, 101},
  };
  for (const Stream& stream : streams) {
    SCOPED_TRACE(stream.name);
    const Straight straight = Decode(stream.data, 1);
    const Tally tally = ResolveEverywhere(stream.data, 1, straight, 3, stream.last);
    EXPECT_GT(tally.resolved, 0);
    EXPECT_EQ(tally.failed, 0);
  }
}

// A stream whose headers do not follow the decoder's state is told apart at
// its start (a walk on it may keep a candidate the headers allow that is not
// the decoder's); walks with too little to go on ask for more or fail.
TEST(Ima4StateResolver, StreamsThatBreakTheHeaderRuleAreToldApart) {
  Bytes data = Write(Writer::Ffmpeg, "rule-tones", kTones + "|" + kNoise, 2, 1.0);
  const int64_t groups = static_cast<int64_t>(data.size()) / (2 * kIma4BlockBytes);
  ASSERT_TRUE(Ima4HeadersFollowState(data.data(), groups, 2));
  // Every header's predictor one step of 128 higher: the carried predictor
  // (kept by the decoder, 128 away at most) never rounds down to it.
  Bytes raised = data;
  for (int64_t b = 1; b < groups * 2; ++b) {
    uint8_t* header = raised.data() + b * kIma4BlockBytes;
    const int word = (header[0] << 8 | header[1]) + 0x80;
    if (word <= 0x7FFF || word >= 0x10000) continue;
    header[0] = static_cast<uint8_t>(word >> 8);
    header[1] = static_cast<uint8_t>(word);
  }
  EXPECT_FALSE(Ima4HeadersFollowState(raised.data(), groups, 2));
  // Another step index in a header, at the start or later.
  for (int64_t group : {1, 40}) {
    Bytes stepped = data;
    stepped[group * 2 * kIma4BlockBytes + 1] ^= 1;
    EXPECT_FALSE(Ima4HeadersFollowState(stepped.data(), groups, 2)) << group;
    EXPECT_TRUE(Ima4HeadersFollowState(stepped.data(), group, 2)) << group;
  }
  // A stream cut from the middle of another.
  EXPECT_FALSE(Ima4HeadersFollowState(data.data() + 50 * 2 * kIma4BlockBytes, groups - 50, 2));
  Ima4StateResolver resolver(2);
  const int64_t start = groups / 2;
  // Too few groups to narrow: the walk asks for more.
  EXPECT_EQ(resolver.Walk(data.data() + start * 2 * kIma4BlockBytes, 1), Status::NeedMore);
  EXPECT_EQ(resolver.Walk(data.data(), 0), Status::Failed);
  // A damaged block at the start cannot be walked from.
  Bytes broken = data;
  broken[start * 2 * kIma4BlockBytes + 1] = 0x7F;
  EXPECT_EQ(resolver.Walk(broken.data() + start * 2 * kIma4BlockBytes, groups - start),
            Status::Failed);
}

// Bytes that no writer made: every walk ends within them, and every state it
// finds is one the decoder takes back (predictors in range, step indexes at
// most 88).
TEST(Ima4StateResolver, ArbitraryBytesWalkSafely) {
  std::mt19937 random(5);
  for (int channels : {1, 2, 5}) {
    SCOPED_TRACE(channels);
    Bytes data(static_cast<size_t>(400 * kIma4BlockBytes * channels));
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
    // Headers that mostly name step indexes in the table and a few past it.
    for (size_t b = 0; b < data.size() / kIma4BlockBytes; ++b) {
      uint8_t& low = data[b * kIma4BlockBytes + 1];
      if (b % 17 != 0) low = static_cast<uint8_t>((low & 0x80) | (low & 0x7F) % 89);
    }
    const Straight straight = Decode(data, channels);
    Ima4StateResolver resolver(channels);
    const int64_t groups = static_cast<int64_t>(straight.before.size());
    for (int64_t start = 0; start < groups; start += 3) {
      const Status status =
          resolver.Walk(data.data() + start * kIma4BlockBytes * channels, groups - start);
      EXPECT_LE(resolver.groupsTaken(), groups - start);
      if (status != Status::Resolved) continue;
      EXPECT_LE(resolver.resolvedGroup(), resolver.groupsTaken());
      for (const Ima4ChannelState& state : resolver.state()) {
        EXPECT_GE(state.predictor, -32768);
        EXPECT_LE(state.predictor, 32767);
        EXPECT_GE(state.stepIndex, 0);
        EXPECT_LE(state.stepIndex, 88);
      }
    }
  }
}

// The pass for the states alone ends every state, and counts the blocks off
// their headers, as a decode does: on a writer's stream, on arbitrary bytes
// with undecodable headers, and on silence with a few loud blocks in it (the
// blocks it passes over without running their codes).
TEST(Ima4StateResolver, TheStateOnlyPassEndsAsADecode) {
  std::mt19937 random(9);
  for (int channels : {1, 2, 3}) {
    SCOPED_TRACE(channels);
    const size_t groupBytes = static_cast<size_t>(kIma4BlockBytes * channels);
    Bytes arbitrary(300 * groupBytes);
    for (uint8_t& byte : arbitrary) byte = static_cast<uint8_t>(random());
    Bytes silence(300 * groupBytes, 0);
    for (size_t at : {size_t{5}, 100 * groupBytes + 7, 101 * groupBytes + 1, 200 * groupBytes}) {
      silence[at] = 0x5A;
    }
    silence[150 * groupBytes + 1] = 0x7F;  // an undecodable header
    std::vector<Bytes> streams = {arbitrary, silence};
    if (channels <= 2) {
      streams.push_back(Write(Writer::Ffmpeg, "state-only", channels == 1 ? kTones : kTones + "|" + kNoise,
                              channels, 0.5));
    }
    for (const Bytes& data : streams) {
      const int64_t groups = static_cast<int64_t>(data.size() / groupBytes);
      std::vector<Ima4ChannelState> decoded(static_cast<size_t>(channels));
      std::vector<Ima4ChannelState> advanced(decoded);
      std::vector<float> sink(static_cast<size_t>(groups * kIma4BlockFrames));
      std::vector<float*> out(static_cast<size_t>(channels), sink.data());
      int64_t decodedOff = 0, advancedOff = 0;
      // In runs of a few groups, as the stream hands them over.
      for (int64_t g = 0; g < groups; g += 7) {
        const int64_t n = std::min<int64_t>(7, groups - g);
        DecodeIma4Groups(data.data() + g * groupBytes, n, channels, decoded.data(), out.data(),
                         0, &decodedOff);
        Sonolith::decoder::AdvanceIma4Groups(data.data() + g * groupBytes, n, channels,
                                             advanced.data(), &advancedOff);
        ASSERT_EQ(advanced, decoded) << "group " << g;
      }
      EXPECT_EQ(advancedOff, decodedOff);
    }
  }
}

// ---------------------------------------------------------------------------
// Through the decoding stream: reads anywhere in a freshly opened file find
// the state from the headers after them, and equal the ffmpeg command's
// decode of the whole file bit for bit.

namespace positioning {

using Sonolith::decoder::DecodingCosts;
using Sonolith::decoder::DecodingStream;
using Sonolith::decoder::test_hooks::CostsOf;

// An AIFF-C 'ima4' file holding data.
std::string WriteIma4File(const std::string& name, const Bytes& data, int channels) {
  const auto frames =
      static_cast<uint32_t>(data.size() / (kIma4BlockBytes * channels) * kIma4BlockFrames);
  return aiff_test::SharedDir().Write(
      name + ".aifc",
      aiff_test::SimpleFile(static_cast<int16_t>(channels), 16, 44100, data, "ima4", frames));
}

struct File {
  std::string name;
  std::string path;
  int channels;
};

// Reads count frames at position and compares them with the reference.
::testing::AssertionResult ReadsExactly(DecodingStream& stream, const File& file,
                                        const std::vector<float>& reference, int64_t position,
                                        uint32_t count) {
  std::vector<std::vector<float>> out(static_cast<size_t>(file.channels),
                                      std::vector<float>(count, -9.0f));
  std::vector<float*> pointers;
  for (auto& channel : out) pointers.push_back(channel.data());
  const HostResult result = stream.Read(position, count, pointers.data());
  if (result != HostResult::Ok)
    return ::testing::AssertionFailure() << "answered " << static_cast<int>(result);
  const int64_t at = bellwort_test::FirstMismatch(out, reference, file.channels, position, count);
  if (at >= 0) return ::testing::AssertionFailure() << "frame " << position + at << " differs";
  return ::testing::AssertionSuccess();
}

std::vector<File> WritersFiles() {
  std::vector<File> files;
  auto add = [&](Writer writer, const std::string& name, const std::string& signal, int channels) {
    Bytes data = Write(writer, name, signal, channels, 12.0);
    files.push_back({name, WriteIma4File(name + "-stream", data, channels), channels});
  };
  add(Writer::Ffmpeg, "far-ffmpeg-tones", kTones + "|" + kNoise, 2);
  add(Writer::Ffmpeg, "far-ffmpeg-clipping", kClipping + "|" + kLoudTones, 2);
  add(Writer::Libsndfile, "far-sndfile-clipping", kClipping, 1);
  add(Writer::Libsndfile, "far-sndfile-quiet", kQuiet, 1);
  // Three writers' streams one after another: the headers reset the state at
  // each seam.
  Bytes spliced;
  for (const auto& [writer, signal] : std::vector<std::pair<Writer, std::string>>{
           {Writer::Libsndfile, kQuiet}, {Writer::Ffmpeg, kClipping}, {Writer::Ffmpeg, kTones}}) {
    const Bytes part = Write(writer, "far-part", signal, 1, 4.0);
    spliced.insert(spliced.end(), part.begin(), part.end());
  }
  files.push_back({"spliced", WriteIma4File("far-spliced", spliced, 1), 1});
  return files;
}

TEST(Ima4Positioning, ReadsAnywhereOnAFreshOpenEqualTheFfmpegCommand) {
  std::mt19937 random(17);
  for (const File& file : WritersFiles()) {
    SCOPED_TRACE(file.name);
    const std::vector<float> reference = bellwort_test::FfmpegDecode(file.path);
    const int64_t frames = static_cast<int64_t>(reference.size()) / file.channels;
    DecodingCosts costs;
    // Twenty 4096-frame reads backward from the end, as a scrub back does.
    {
      DecodingStream stream;
      ASSERT_EQ(stream.Open(file.path), HostResult::Ok);
      ASSERT_EQ(stream.CountFrames(), frames);
      for (int i = 1; i <= 20; ++i) {
        ASSERT_TRUE(ReadsExactly(stream, file, reference, frames - 4096 * i - 1000, 4096))
            << "read " << i;
      }
      costs = CostsOf(stream);
    }
    EXPECT_GT(costs.statesFound, 0);
    // Ranges anywhere, a fresh open now and then; the first units and the
    // last included.
    for (int open = 0; open < 3; ++open) {
      DecodingStream stream;
      ASSERT_EQ(stream.Open(file.path), HostResult::Ok);
      for (int i = 0; i < 12; ++i) {
        int64_t position = std::uniform_int_distribution<int64_t>(0, frames - 1)(random);
        if (i == 0 && open == 1) position = frames - 70;
        if (i == 0 && open == 2) position = 30;
        const uint32_t count = std::uniform_int_distribution<uint32_t>(1, 5000)(random);
        ASSERT_TRUE(ReadsExactly(stream, file, reference, position, count))
            << position << " + " << count;
      }
    }
  }
}

// Headers that never hold the carried predictor rounded down: the stream
// cannot find the state from them and decodes from the nearest state it
// knows, exactly.
TEST(Ima4Positioning, StreamsThatBreakTheHeaderRuleDecodeFromTheStart) {
  Bytes data = Write(Writer::Ffmpeg, "rule-stream", kTones + "|" + kNoise, 2, 6.0);
  for (size_t b = 1; b < data.size() / kIma4BlockBytes; ++b) {
    uint8_t* header = data.data() + b * kIma4BlockBytes;
    const int word = (header[0] << 8 | header[1]) + 0x80;
    if (word <= 0x7FFF || word >= 0x10000) continue;
    header[0] = static_cast<uint8_t>(word >> 8);
    header[1] = static_cast<uint8_t>(word);
  }
  const File file{"raised", WriteIma4File("rule-raised", data, 2), 2};
  const std::vector<float> reference = bellwort_test::FfmpegDecode(file.path);
  const int64_t frames = static_cast<int64_t>(reference.size()) / 2;
  DecodingStream stream;
  ASSERT_EQ(stream.Open(file.path), HostResult::Ok);
  for (int64_t position : {frames - 5000, frames / 2, int64_t{100}, frames - 100000}) {
    ASSERT_TRUE(ReadsExactly(stream, file, reference, position, 4096)) << position;
  }
  EXPECT_EQ(CostsOf(stream).statesFound, 0);
  EXPECT_GT(CostsOf(stream).statesNotFound, 0);
}

// Two readers far apart take turns, each reading on from where it left off:
// every frame is exact.
TEST(Ima4Positioning, TwoReadersFarApartTakingTurns) {
  Bytes data = Write(Writer::Ffmpeg, "turns", kLoudTones + "|" + kTones, 2, 10.0);
  const File file{"turns", WriteIma4File("turns-stream", data, 2), 2};
  const std::vector<float> reference = bellwort_test::FfmpegDecode(file.path);
  const int64_t frames = static_cast<int64_t>(reference.size()) / 2;
  DecodingStream stream;
  ASSERT_EQ(stream.Open(file.path), HostResult::Ok);
  int64_t positions[2] = {frames * 3 / 4, frames / 3};
  for (int turn = 0; turn < 40; ++turn) {
    int64_t& position = positions[turn % 2];
    ASSERT_TRUE(ReadsExactly(stream, file, reference, position, 3000)) << "turn " << turn;
    position += 3000;
  }
}

// A block whose header names a step index past 88 costs its own group: its
// frames are silence, and every other frame equals the ffmpeg command's
// decode, which drops the group and goes on from the next header. Reads on
// fresh opens before, across and after each damaged group, and all of them
// on one open. (Far past a damaged group, a fresh open finds the writer's
// state from the headers, which the decoder's state no longer follows there:
// see ima4_seek.h. The reads after the damage here lie within the reach of a
// decode from the stream's start or from a state kept on the way.)
TEST(Ima4Positioning, ADamagedBlockCostsOnlyItsGroup) {
  Bytes data = Write(Writer::Libsndfile, "damaged-stream", kTones, 1, 10.0);
  const std::vector<int64_t> damaged = {100, 300, 301};
  for (int64_t group : damaged) data[static_cast<size_t>(group * kIma4BlockBytes + 1)] = 0x7F;
  const File file{"damaged", WriteIma4File("damaged-stream", data, 1), 1};
  const std::vector<float> dropped = bellwort_test::FfmpegDecode(file.path);
  // FFmpeg's decode with silence in place of the groups it dropped.
  std::vector<float> reference;
  for (size_t group = 0, from = 0; group < data.size() / kIma4BlockBytes; ++group) {
    if (std::find(damaged.begin(), damaged.end(), static_cast<int64_t>(group)) != damaged.end()) {
      reference.insert(reference.end(), kIma4BlockFrames, 0.0f);
    } else {
      ASSERT_LE(from + kIma4BlockFrames, dropped.size());
      reference.insert(reference.end(), dropped.begin() + from,
                       dropped.begin() + from + kIma4BlockFrames);
      from += kIma4BlockFrames;
    }
  }
  const int64_t frames = static_cast<int64_t>(reference.size());
  ASSERT_EQ(frames, static_cast<int64_t>(dropped.size()) + 3 * kIma4BlockFrames);
  const std::vector<std::pair<int64_t, uint32_t>> reads = {{12000, 100}, {0, 4096},  {19000, 1000},
                                                           {19200, 64},  {19263, 2}, {25000, 4096},
                                                           {1000, 30000}};
  for (auto [position, count] : reads) {
    DecodingStream stream;
    ASSERT_EQ(stream.Open(file.path), HostResult::Ok);
    ASSERT_EQ(stream.CountFrames(), frames);
    EXPECT_TRUE(ReadsExactly(stream, file, reference, position, count))
        << position << " + " << count;
  }
  // And all of them on one open, in that order.
  DecodingStream stream;
  ASSERT_EQ(stream.Open(file.path), HostResult::Ok);
  for (auto [position, count] : reads) {
    EXPECT_TRUE(ReadsExactly(stream, file, reference, position, count))
        << position << " + " << count;
  }
}

// A damaged block far into the stream: once a decode has gone through it,
// the stream finds no more states from the headers, and reads far past it
// (and far before it) are exact.
TEST(Ima4Positioning, ADecodeThroughADamagedBlockEndsTheFinding) {
  Bytes data = Write(Writer::Ffmpeg, "late-damage", kTones + "|" + kNoise, 2, 10.0);
  constexpr int64_t kDamaged = 3000;
  data[static_cast<size_t>(kDamaged * 2 * kIma4BlockBytes + kIma4BlockBytes + 1)] = 0x7F;
  const File file{"late damage", WriteIma4File("late-damage-stream", data, 2), 2};
  const std::vector<float> dropped = bellwort_test::FfmpegDecode(file.path);
  std::vector<float> reference(dropped.begin(), dropped.begin() + kDamaged * kIma4BlockFrames * 2);
  reference.insert(reference.end(), kIma4BlockFrames * 2, 0.0f);
  reference.insert(reference.end(), dropped.begin() + kDamaged * kIma4BlockFrames * 2,
                   dropped.end());
  DecodingStream stream;
  ASSERT_EQ(stream.Open(file.path), HostResult::Ok);
  // Reads far before the damage find their states; then playback from the
  // start goes through the damaged block.
  for (int64_t position : {int64_t{150000}, int64_t{100000}}) {
    EXPECT_TRUE(ReadsExactly(stream, file, reference, position, 4096)) << position;
  }
  EXPECT_GT(CostsOf(stream).statesFound, 0);
  EXPECT_TRUE(ReadsExactly(stream, file, reference, 0, 200000));
  const int64_t found = CostsOf(stream).statesFound;
  for (int64_t position :
       {int64_t{400000}, int64_t{300000}, int64_t{192020}, int64_t{160000}, int64_t{20000}}) {
    EXPECT_TRUE(ReadsExactly(stream, file, reference, position, 4096)) << position;
  }
  EXPECT_EQ(CostsOf(stream).statesFound, found);
}

}  // namespace positioning

}  // namespace
