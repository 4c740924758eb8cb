// Random reads of damaged IMA 4:1 files: files from FFmpeg's and libsndfile's
// writers, mono and stereo, each with one byte changed (in a block header or
// in its codes, at seeded places), read at random positions on one open and
// on fresh opens. Every read must end within the test's own time limit and
// come within the carried state's unknown low bits (127/32768) of a straight
// decode of the same file, and on these files be exact before the damaged
// group. (A walk that crosses the damaged group can pin a candidate the
// headers allow in place of the decoder's state, see ima4_seek.h; on these
// signals the states pin within a few groups, before the walk gets there.)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/decoding_stream.h"
#include "decoder/ima4_decoder.h"
#include "support/aiff_writer.h"
#include "support/decoder_oracle.h"
#include "support/peer_oracle.h"

namespace {

using Sonolith::decoder::DecodingStream;
using Sonolith::decoder::kIma4BlockBytes;
using Sonolith::decoder::kIma4BlockFrames;
using Bytes = std::vector<uint8_t>;
using Planar = std::vector<std::vector<float>>;

// A read that takes longer than this never ends: the watchdog stops the
// whole program with the read's description, since a thread that spins
// cannot be stopped from outside.
constexpr auto kReadLimit = std::chrono::seconds(10);

class Watchdog {
 public:
  Watchdog() : thread_([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  // Runs read under the time limit.
  template <typename Read>
  auto Timed(const std::string& what, Read&& read) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      what_ = what;
      deadline_ = std::chrono::steady_clock::now() + kReadLimit;
      armed_ = true;
    }
    wake_.notify_all();
    auto result = read();
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
    return result;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      if (!armed_) {
        wake_.wait(lock);
        continue;
      }
      if (wake_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_ &&
          std::chrono::steady_clock::now() >= deadline_) {
        std::fprintf(stderr, "a read did not end within the limit: %s\n", what_.c_str());
        std::fflush(stderr);
        std::_Exit(3);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  bool armed_ = false;
  std::string what_;
  std::chrono::steady_clock::time_point deadline_;
  std::thread thread_;
};

enum class Writer { Ffmpeg, Libsndfile };

struct Source {
  const char* name;
  Writer writer;
  int channels;
  // A lavfi source of the signal.
  std::string signal;
  double seconds;
};

// Where a file's sound data starts, and its bytes.
struct Written {
  std::string path;
  Bytes bytes;
  size_t dataStart = 0;
  int64_t groups = 0;
};

Written Write(const Source& source) {
  const std::string dir = aiff_test::SharedDir().path();
  const std::string path = dir + "/damage-" + source.name + ".aifc";
  const std::string input = "ffmpeg -nostdin -hide_banner -y -f lavfi -i \"" + source.signal +
                            ":d=" + std::to_string(source.seconds) + "\" -ac " +
                            std::to_string(source.channels) + " ";
  if (source.writer == Writer::Ffmpeg) {
    EXPECT_TRUE(peer_oracle::RunQuietly(input + "-c:a adpcm_ima_qt -f aiff '" + path + "'"));
  } else {
    const std::string wav = path + ".wav";
    EXPECT_TRUE(peer_oracle::RunQuietly(input + "-c:a pcm_s16le '" + wav + "'"));
    EXPECT_TRUE(peer_oracle::RunQuietly("sndfile-convert -ima-adpcm '" + wav + "' '" + path + "'"));
    std::remove(wav.c_str());
  }
  Written w;
  w.path = path;
  w.bytes = aiff_test::ReadFileBytes(path);
  const Bytes data = aiff_test::SoundDataOf(w.bytes, size_t{kIma4BlockBytes} * source.channels);
  // The sound data is the file's last bytes but for a cut partial group.
  const size_t groupBytes = size_t{kIma4BlockBytes} * source.channels;
  w.groups = static_cast<int64_t>(data.size() / groupBytes);
  auto at = std::search(w.bytes.begin(), w.bytes.end(), data.begin(), data.begin() + 64);
  w.dataStart = static_cast<size_t>(at - w.bytes.begin());
  return w;
}

// Reads count frames at position; Ok or not.
HostResult ReadRange(DecodingStream& stream, int channels, int64_t position, uint32_t count,
                     Planar& out) {
  out.assign(static_cast<size_t>(channels), std::vector<float>(count, -9.0f));
  std::vector<float*> pointers;
  for (auto& channel : out) pointers.push_back(channel.data());
  return stream.Read(position, count, pointers.data());
}

// The whole stream read front to back.
Planar StraightDecode(const std::string& path, int channels, int64_t& frames) {
  DecodingStream stream;
  EXPECT_EQ(stream.Open(path), HostResult::Ok);
  frames = stream.CountFrames();
  Planar all(static_cast<size_t>(channels));
  Planar part;
  for (int64_t at = 0; at < frames; at += 4096) {
    const auto n = static_cast<uint32_t>(std::min<int64_t>(4096, frames - at));
    EXPECT_EQ(ReadRange(stream, channels, at, n, part), HostResult::Ok);
    for (int c = 0; c < channels; ++c) all[c].insert(all[c].end(), part[c].begin(), part[c].end());
  }
  return all;
}

// Compares a read with the straight decode: exact before frame exactBefore,
// within the carried state's unknown low bits from there on.
::testing::AssertionResult Agrees(const Planar& read, const Planar& straight, int64_t position,
                                  int64_t exactBefore) {
  for (size_t c = 0; c < read.size(); ++c) {
    for (size_t i = 0; i < read[c].size(); ++i) {
      const int64_t frame = position + static_cast<int64_t>(i);
      const float want = straight[c][static_cast<size_t>(frame)];
      const float got = read[c][i];
      if (frame < exactBefore ? bellwort_test::Bits(got) != bellwort_test::Bits(want)
                              : !(std::fabs(got - want) * 32768.0f < 128.0f)) {
        return ::testing::AssertionFailure()
               << "channel " << c << " frame " << frame << ": " << got * 32768.0f << " vs "
               << want * 32768.0f << " (exact before " << exactBefore << ")";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<Source> Sources() {
  const std::string pink = "anoisesrc=c=pink:r=44100:a=0.3:s=5";
  const std::string tones =
      "aevalsrc=0.5*sin(2*PI*440*t)+0.2*sin(2*PI*1979*t)+0.05*random(0)|"
      "0.6*sin(2*PI*661*t)+0.05*random(1):s=44100";
  return {
      {"ffmpeg-mono", Writer::Ffmpeg, 1, pink, 30.0},
      {"ffmpeg-stereo", Writer::Ffmpeg, 2, tones, 12.0},
      {"sndfile-mono", Writer::Libsndfile, 1, pink, 12.0},
      {"sndfile-stereo", Writer::Libsndfile, 2, tones, 12.0},
  };
}

TEST(Ima4Damage, RandomReadsOfDamagedFilesEndAndFollowTheStraightDecode) {
  Watchdog watchdog;
  for (const Source& source : Sources()) {
    SCOPED_TRACE(source.name);
    const Written written = Write(source);
    ASSERT_GT(written.groups, 4000);
    const size_t groupBytes = size_t{kIma4BlockBytes} * source.channels;
    std::mt19937 random(11);
    for (int damage = 0; damage < 8; ++damage) {
      // Half the changes in a block header, half in its codes.
      const int64_t group = std::uniform_int_distribution<int64_t>(300, written.groups - 400)(random);
      const int channel = std::uniform_int_distribution<int>(0, source.channels - 1)(random);
      const int inBlock = damage % 2 == 0 ? std::uniform_int_distribution<int>(0, 1)(random)
                                          : std::uniform_int_distribution<int>(2, 33)(random);
      const size_t offset = written.dataStart + static_cast<size_t>(group) * groupBytes +
                            static_cast<size_t>(channel * kIma4BlockBytes + inBlock);
      Bytes bytes = written.bytes;
      bytes[offset] = static_cast<uint8_t>(bytes[offset] ^
                                           std::uniform_int_distribution<int>(1, 255)(random));
      const std::string what = std::string(source.name) + " byte " + std::to_string(offset) +
                               " (group " + std::to_string(group) + ", block byte " +
                               std::to_string(inBlock) + ")";
      SCOPED_TRACE(what);
      const std::string path = aiff_test::SharedDir().Write(
          std::string("damaged-") + source.name + std::to_string(damage) + ".aifc", bytes);
      int64_t frames = 0;
      const Planar straight =
          watchdog.Timed(what + ", straight", [&] { return StraightDecode(path, source.channels, frames); });
      ASSERT_EQ(frames, written.groups * kIma4BlockFrames);
      const int64_t exactBefore = group * kIma4BlockFrames;
      // Reads just after the damage (where a state found before it is
      // decoded on through it), across it and anywhere; on one open, and
      // each on a fresh open.
      std::vector<std::pair<int64_t, uint32_t>> reads;
      for (int64_t after : {1, 20, 63, 64, 65, 100, 200, 320}) {
        reads.push_back({(group + after) * kIma4BlockFrames + after % 64, 3000});
      }
      reads.push_back({exactBefore - 5000, 10000});
      for (int i = 0; i < 8; ++i) {
        reads.push_back({std::uniform_int_distribution<int64_t>(0, frames - 5000)(random),
                         std::uniform_int_distribution<uint32_t>(1, 5000)(random)});
      }
      DecodingStream shared;
      ASSERT_EQ(shared.Open(path), HostResult::Ok);
      ASSERT_EQ(shared.CountFrames(), frames);
      for (auto [position, count] : reads) {
        count = static_cast<uint32_t>(std::min<int64_t>(count, frames - position));
        const std::string read =
            what + ", read " + std::to_string(position) + " + " + std::to_string(count);
        Planar out;
        for (bool fresh : {false, true}) {
          DecodingStream own;
          DecodingStream& stream = fresh ? own : shared;
          if (fresh) {
            ASSERT_EQ(own.Open(path), HostResult::Ok);
          }
          ASSERT_EQ(watchdog.Timed(read, [&] {
                      return ReadRange(stream, source.channels, position, count, out);
                    }),
                    HostResult::Ok)
              << read;
          EXPECT_TRUE(Agrees(out, straight, position, exactBefore)) << read << " fresh " << fresh;
        }
      }
    }
  }
}

}  // namespace
