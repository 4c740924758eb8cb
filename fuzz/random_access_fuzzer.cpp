// Fuzzes random access in the decoder reader: reads of ranges at positions
// that the input chooses, on one open and on fresh opens, each compared with
// a straight decode of the same file (one open, read front to back).
//
// The sound data comes from the input; the fuzzer wraps it in an AIFF-C file
// of a codec that carries state from unit to unit (IMA 4:1 mono or stereo,
// GSM 6.10, MACE 3:1 and 6:1), so every input reaches positioning. The
// search for an IMA 4:1 state from the headers after a position is tuned
// down through its test hook, so that small inputs reach it too.
//
// What must hold, else the fuzzer aborts:
//   - every read answers Ok (libFuzzer's -timeout catches one that never
//     returns);
//   - GSM and MACE: every frame equals the straight decode's;
//   - IMA 4:1: every frame equals the straight decode's where no group up to
//     a walk's reach after it (kWalkUnits) is damaged: off its header (its
//     carried state does not round down to it) or undecodable. A walk that
//     crosses a damaged group can keep a candidate that the headers allow in
//     place of the decoder's state, so frames within that reach before the
//     damage, and all frames after it, need only lie within kDamagedSteps of
//     the straight decode: a state found from the headers is one the headers
//     allow, while the straight decode's can sit up to 127 below a header
//     that it keeps (FFmpeg's rule keeps a carried predictor within 127 of
//     the header).
//
// Input: byte 0 picks the codec; byte 1 the number of reads (low 3 bits, plus
// one) and which of them open the file afresh (the other bits); then 4 bytes
// per read (a position as a fraction of the frames, 24 bits, and a count);
// the rest is the sound data.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/decoding_stream.h"
#include "decoder/ima4_decoder.h"
#include "decoder/test_hooks.h"
#include "decoder/unit_strategy.h"
#include "support/aiff_writer.h"

namespace {

using Sonolith::decoder::DecodingStream;

constexpr float kDamagedSteps = 255.0f;
// The most groups one walk of the tuned-down search takes.
constexpr int64_t kWalkUnits = 48;

struct Codec {
  const char* compression;
  int channels;
  int rate;
  // The bytes of one unit and the frames it holds.
  int unitBytes;
  int unitFrames;
  bool ima;
};

constexpr Codec kCodecs[] = {
    {"ima4", 1, 44100, 34, 64, true},    {"ima4", 2, 44100, 68, 64, true},
    {"GSM ", 1, 8000, 33, 160, false},   {"MAC3", 1, 22050, 2, 6, false},
    {"MAC6", 2, 22050, 2, 6, false},
};

using Planar = std::vector<std::vector<float>>;

[[noreturn]] void Fail(const char* what, int64_t position, int64_t count, int64_t frame) {
  std::fprintf(stderr, "random access: %s (read %lld + %lld, frame %lld)\n", what,
               static_cast<long long>(position), static_cast<long long>(count),
               static_cast<long long>(frame));
  std::abort();
}

bool Read(DecodingStream& stream, int channels, int64_t position, uint32_t count, Planar& out) {
  out.assign(static_cast<size_t>(channels), std::vector<float>(count, -9.0f));
  std::vector<float*> pointers;
  for (auto& channel : out) pointers.push_back(channel.data());
  return stream.Read(position, count, pointers.data()) == HostResult::Ok;
}

// The first frame of the first IMA 4:1 group whose carried state does not
// round down to its header, or that cannot be decoded; the frame count when
// none.
int64_t FirstDamagedFrame(const uint8_t* data, int64_t groups, int channels) {
  using namespace Sonolith::decoder;
  std::vector<Ima4ChannelState> states(static_cast<size_t>(channels));
  std::vector<float*> none(static_cast<size_t>(channels), nullptr);
  for (int64_t g = 0; g < groups; ++g) {
    int64_t off = 0;
    const int64_t damaged = DecodeIma4Groups(data + g * kIma4BlockBytes * channels, 1, channels,
                                             states.data(), none.data(), 0, &off);
    if (damaged != 0 || off != 0) return g * kIma4BlockFrames;
  }
  return groups * kIma4BlockFrames;
}

const std::string& FilePath() {
  static const std::string path =
      "/tmp/random_access_fuzzer-" + std::to_string(getpid()) + ".aifc";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Small files reach the search for a state: it starts a few units away
  // and walks a few dozen.
  Sonolith::decoder::FindTuning tuning;
  tuning.beyondUnits = 3;
  tuning.firstLookback = 4;
  tuning.lookbackMargin = 2;
  tuning.mostLookback = 64;
  tuning.walkUnits = kWalkUnits;
  tuning.firstWalkRead = 2;
  tuning.trustUnits = 4;
  Sonolith::decoder::test_hooks::SetFindTuningForTest(tuning);
  std::atexit([] { std::remove(FilePath().c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Codec& codec = kCodecs[data[0] % std::size(kCodecs)];
  const int reads = (data[1] & 7) + 1;
  const unsigned fresh = data[1] >> 3;
  const size_t plan = 2 + 4 * static_cast<size_t>(reads);
  if (size < plan) return 0;
  const aiff_test::Bytes sound(data + plan, data + size);
  {
    const auto frames = static_cast<uint32_t>(sound.size() / codec.unitBytes * codec.unitFrames);
    const aiff_test::Bytes file = aiff_test::SimpleFile(
        static_cast<int16_t>(codec.channels), 16, codec.rate, sound, codec.compression, frames);
    FILE* f = std::fopen(FilePath().c_str(), "wb");
    if (!f) return 0;
    const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    if (std::fclose(f) != 0 || !written) return 0;
  }

  // The straight decode.
  DecodingStream straightStream;
  if (straightStream.Open(FilePath()) != HostResult::Ok) return 0;
  const int64_t frames = straightStream.CountFrames();
  if (frames <= 0 || frames > (int64_t{1} << 22)) return 0;
  const int channels = straightStream.channels();
  Planar straight(static_cast<size_t>(channels));
  Planar part;
  for (int64_t at = 0; at < frames; at += 4096) {
    const auto n = static_cast<uint32_t>(std::min<int64_t>(4096, frames - at));
    if (!Read(straightStream, channels, at, n, part)) Fail("the straight decode failed", at, n, at);
    for (int c = 0; c < channels; ++c) straight[c].insert(straight[c].end(), part[c].begin(), part[c].end());
  }
  straightStream.Close();
  int64_t exactBefore = frames;
  if (codec.ima) {
    exactBefore = FirstDamagedFrame(sound.data(),
                                    static_cast<int64_t>(sound.size()) / codec.unitBytes,
                                    codec.channels) -
                  kWalkUnits * Sonolith::decoder::kIma4BlockFrames;
  }

  DecodingStream shared;
  if (shared.Open(FilePath()) != HostResult::Ok) Fail("a second open failed", 0, 0, 0);
  if (shared.CountFrames() != frames) Fail("another frame count", 0, 0, 0);
  for (int i = 0; i < reads; ++i) {
    const uint8_t* r = data + 2 + 4 * i;
    const uint32_t fraction = static_cast<uint32_t>(r[0]) << 16 | r[1] << 8 | r[2];
    const int64_t position = static_cast<int64_t>((static_cast<uint64_t>(frames) * fraction) >> 24);
    const auto count = static_cast<uint32_t>(
        std::min<int64_t>(frames - position, 1 + static_cast<int64_t>(r[3]) * 37));
    DecodingStream own;
    const bool opensAfresh = (fresh >> (i % 5)) & 1;
    if (opensAfresh && own.Open(FilePath()) != HostResult::Ok) Fail("an open failed", 0, 0, 0);
    DecodingStream& stream = opensAfresh ? own : shared;
    Planar out;
    if (!Read(stream, channels, position, count, out)) Fail("a read failed", position, count, position);
    for (int c = 0; c < channels; ++c) {
      for (uint32_t k = 0; k < count; ++k) {
        const int64_t frame = position + k;
        const float got = out[c][k];
        const float want = straight[c][static_cast<size_t>(frame)];
        if (frame < exactBefore) {
          if (std::memcmp(&got, &want, sizeof got) != 0)
            Fail("a frame differs from the straight decode", position, count, frame);
        } else if (!(std::fabs(got - want) * 32768.0f <= kDamagedSteps)) {
          Fail("a frame past damage strays too far", position, count, frame);
        }
      }
    }
  }
  return 0;
}
