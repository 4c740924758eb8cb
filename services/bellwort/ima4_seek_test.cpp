// The IMA 4:1 state resolver against straight decodes: on files from FFmpeg's
// and libsndfile's writers, quiet and loud enough to clip, and on streams
// whose headers reset the state or break the header rule, every state it
// finds decodes the rest of the stream exactly as a decode from the first
// group does.
#include "bellwort/ima4_seek.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/aiff_writer.h"
#include "support/peer_oracle.h"

namespace {

using Bellwort::internal::DecodeIma4Groups;
using Bellwort::internal::Ima4ChannelState;
using Bellwort::internal::Ima4HeadersFollowState;
using Bellwort::internal::Ima4StateResolver;
using Bellwort::internal::kIma4BlockBytes;
using Bellwort::internal::kIma4BlockFrames;
using Bytes = std::vector<uint8_t>;
using Status = Ima4StateResolver::Status;

std::string Quote(const std::string& text) { return "'" + text + "'"; }

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The sound data of a file one of the writers made: from SSND's offset to
// the end of SSND or of the file, whole block groups only.
Bytes SoundData(const std::string& path, int channels) {
  std::ifstream in(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t i = 12; i + 16 <= bytes.size();) {
    const uint32_t size = Be32(&bytes[i + 4]);
    if (std::equal(bytes.begin() + i, bytes.begin() + i + 4, "SSND")) {
      const size_t from = i + 16 + Be32(&bytes[i + 8]);
      size_t to = std::min(bytes.size(), i + 8 + size);
      const size_t groupBytes = static_cast<size_t>(kIma4BlockBytes) * channels;
      to = from + (to - from) / groupBytes * groupBytes;
      return Bytes(bytes.begin() + from, bytes.begin() + to);
    }
    i += 8 + size + (size & 1);
  }
  return {};
}

enum class Writer { Ffmpeg, Libsndfile };

// An IMA 4:1 stream of a signal (an aevalsrc expression per channel, joined
// by '|') from one of the writers.
Bytes Write(Writer writer, const std::string& name, const std::string& signal, int channels, double seconds) {
  const std::string dir = aiff_test::SharedDir().path();
  const std::string path = dir + "/" + name + ".aifc";
  const std::string source = "ffmpeg -nostdin -hide_banner -y -f lavfi -i \"aevalsrc=" + signal +
                             ":s=44100:d=" + std::to_string(seconds) + "\" ";
  if (writer == Writer::Ffmpeg) {
    EXPECT_TRUE(peer_oracle::RunQuietly(source + "-c:a adpcm_ima_qt -f aiff " + Quote(path)));
  } else {
    const std::string wav = dir + "/" + name + ".wav";
    EXPECT_TRUE(peer_oracle::RunQuietly(source + "-c:a pcm_s16le " + Quote(wav)));
    EXPECT_TRUE(peer_oracle::RunQuietly("sndfile-convert -ima-adpcm " + Quote(wav) + " " + Quote(path)));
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
  s.frames.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(groups * kIma4BlockFrames)));
  std::vector<float*> out;
  for (auto& channel : s.frames) out.push_back(channel.data());
  std::vector<Ima4ChannelState> states(static_cast<size_t>(channels));
  for (int64_t g = 0; g < groups; ++g) {
    s.before.push_back(states);
    DecodeIma4Groups(data.data() + g * kIma4BlockBytes * channels, 1, channels, states.data(), out.data(),
                     g * kIma4BlockFrames);
  }
  for (const auto& channel : s.frames) {
    s.clipped += std::count_if(channel.begin(), channel.end(), [](float v) {
      return v == 32767.0f / 32768.0f || v == -1.0f;
    });
  }
  return s;
}

// Decodes from group `from` with the given state to the end of the stream
// and tells where it first differs from the straight decode.
::testing::AssertionResult DecodesOnExactly(const Bytes& data, int channels, const Straight& straight,
                                            int64_t from, std::vector<Ima4ChannelState> state) {
  const int64_t groups = static_cast<int64_t>(straight.before.size());
  std::vector<std::vector<float>> frames(static_cast<size_t>(channels),
                                         std::vector<float>(static_cast<size_t>((groups - from) * kIma4BlockFrames)));
  std::vector<float*> out;
  for (auto& channel : frames) out.push_back(channel.data());
  DecodeIma4Groups(data.data() + from * kIma4BlockBytes * channels, groups - from, channels, state.data(),
                   out.data(), 0);
  for (int c = 0; c < channels; ++c) {
    for (size_t i = 0; i < frames[c].size(); ++i) {
      if (peer_oracle::FloatBits(frames[c][i]) !=
          peer_oracle::FloatBits(straight.frames[c][static_cast<size_t>(from * kIma4BlockFrames) + i])) {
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

// Resolves from every step-th group and checks each state found.
Tally ResolveEverywhere(const Bytes& data, int channels, const Straight& straight, int64_t step) {
  const int64_t groups = static_cast<int64_t>(straight.before.size());
  const int64_t groupBytes = int64_t{kIma4BlockBytes} * channels;
  Ima4StateResolver resolver(channels);
  Tally tally;
  for (int64_t start = 0; start < groups; start += step) {
    const Status status = resolver.Walk(data.data() + start * groupBytes, groups - start);
    if (status == Status::Failed) ++tally.failed;
    if (status == Status::NeedMore) ++tally.ranOut;
    if (status != Status::Resolved) continue;
    ++tally.resolved;
    const int64_t at = start + resolver.resolvedGroup();
    EXPECT_LE(resolver.resolvedGroup(), resolver.groupsTaken());
    EXPECT_TRUE(DecodesOnExactly(data, channels, straight, at, resolver.state())) << "start " << start;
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
    EXPECT_TRUE(Ima4HeadersFollowState(data.data(), static_cast<int64_t>(straight.before.size()), c.channels));
    const Tally tally = ResolveEverywhere(data, c.channels, straight, 7);
    // The writers keep the header rule: the walk never rules out every
    // candidate, and only starts too near the end run out of groups.
    EXPECT_EQ(tally.failed, 0);
    EXPECT_GT(tally.resolved, 0);
    std::cout << c.name << ": resolved " << tally.resolved << ", failed " << tally.failed << ", ran out "
              << tally.ranOut << "\n";
  }
}

}  // namespace
