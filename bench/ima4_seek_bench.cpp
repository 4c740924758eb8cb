// Finding the IMA 4:1 decoder's state from the block headers after a
// position, on one-minute stereo files from FFmpeg's and libsndfile's
// writers, quiet and loud (full-scale square waves, which clip):
//
//   Walk/<file>      a walk from every 61st block group: how often it finds
//                    the state (found), rules out every candidate (failed) or
//                    runs out of file (ran_out), how often the state is found
//                    for the walk's first group itself (at_start), and how many
//                    groups it takes (median, most)
//   Positions/<file> through the decoding stream: 20 reads of 4096 frames,
//                    each before the last, after a fresh open; how often the
//                    stream found the state (found) or decoded from the
//                    nearest state it knew (fallback), and the units it walked
//                    and decoded only to get there, per round
//   LibsndfilePositions/<file>  libsndfile's sf_open, the same seeks and
//                    reads, sf_close, in the same run
//   SilentFarRead    a 1 GiB stereo file of silence (every header and code 0,
//                    so no header pins the state and a far read needs a pass
//                    from the start): a fresh open and one read of 4096
//                    frames near the end, then (Nearer) a second read a
//                    quarter of the file before it, which the states kept on
//                    the way serve
//
// The fixtures are written once per machine into /tmp.
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "decoder/decoding_stream.h"
#include "decoder/ima4_seek.h"
#include "decoder/test_hooks.h"
#include "bench/bench_libsndfile.h"
#include "bench/bench_positions.h"
#include "tests/support/aiff_writer.h"

namespace {

using Sonolith::decoder::Ima4StateResolver;
using Sonolith::decoder::kIma4BlockBytes;

constexpr int kBlock = 4096;
constexpr int kReads = 20;

struct Fixture {
  const char* name;
  bool sndfile;  // written by sndfile-convert, otherwise by ffmpeg
  const char* signal;
};

constexpr Fixture kFfmpegQuiet{
    "ffmpeg_quiet", false,
    "0.02*sin(2*PI*300*t)+0.004*random(0)|0.03*sin(2*PI*450*t)+0.004*random(1)"};
constexpr Fixture kFfmpegLoud{"ffmpeg_loud", false,
                              "0.999*sgn(sin(2*PI*220*t))|0.99*sin(2*PI*97*t)+0.01*random(1)"};
constexpr Fixture kSndfileQuiet{
    "sndfile_quiet", true,
    "0.02*sin(2*PI*300*t)+0.004*random(0)|0.03*sin(2*PI*450*t)+0.004*random(1)"};
constexpr Fixture kSndfileLoud{"sndfile_loud", true,
                               "0.999*sgn(sin(2*PI*220*t))|0.99*sin(2*PI*97*t)+0.01*random(1)"};

const std::string& Path(const Fixture& fixture) {
  static std::map<std::string, std::string> paths;
  std::string& path = paths[fixture.name];
  if (path.empty()) {
    const std::string target = std::string("/tmp/sonolith-ima4-seek-") + fixture.name + ".aifc";
    const std::string input =
        std::string("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \"aevalsrc=") +
        fixture.signal + ":s=44100:d=60\" ";
    const std::string command =
        fixture.sndfile
            ? "test -s " + target + " || { " + input + "-c:a pcm_s16le " + target +
                  ".wav && sndfile-convert -ima-adpcm " + target + ".wav " + target + " && rm " +
                  target + ".wav; }"
            : "test -s " + target + " || " + input + "-c:a adpcm_ima_qt -f aiff " + target;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot write " + target);
    path = target;
  }
  return path;
}

// The sound data of a writer's file, whole groups of two channels.
std::vector<uint8_t> SoundData(const std::string& path) {
  return aiff_test::SoundDataOf(aiff_test::ReadFileBytes(path), 2 * kIma4BlockBytes);
}

void Walk(benchmark::State& state, Fixture fixture) {
  const std::vector<uint8_t> data = SoundData(Path(fixture));
  const int64_t groups = static_cast<int64_t>(data.size()) / (2 * kIma4BlockBytes);
  Ima4StateResolver resolver(2);
  int64_t walks = 0, found = 0, failed = 0, ranOut = 0, atStart = 0;
  std::vector<int64_t> taken;
  for (auto _ : state) {
    walks = found = failed = ranOut = atStart = 0;
    taken.clear();
    for (int64_t start = 0; start < groups; start += 61) {
      const auto status = resolver.Walk(data.data() + start * 2 * kIma4BlockBytes, groups - start);
      ++walks;
      if (status == Ima4StateResolver::Status::Resolved) {
        ++found;
        if (resolver.resolvedGroup() == 0) ++atStart;
        taken.push_back(resolver.groupsTaken());
      } else if (status == Ima4StateResolver::Status::Failed) {
        ++failed;
      } else {
        ++ranOut;
      }
    }
  }
  std::sort(taken.begin(), taken.end());
  auto share = [&](int64_t n) {
    return 100.0 * static_cast<double>(n) / static_cast<double>(walks);
  };
  state.counters["found_%"] = share(found);
  state.counters["failed_%"] = share(failed);
  state.counters["ran_out_%"] = share(ranOut);
  state.counters["at_start_%"] = share(atStart);
  state.counters["groups_median"] =
      taken.empty() ? 0.0 : static_cast<double>(taken[taken.size() / 2]);
  state.counters["groups_most"] = taken.empty() ? 0.0 : static_cast<double>(taken.back());
  state.counters["walks/s"] = benchmark::Counter(static_cast<double>(state.iterations() * walks),
                                                 benchmark::Counter::kIsRate);
}

// Each read before the last, spread over the file.
std::vector<int64_t> Positions(int64_t frames) {
  return bench_positions::SpreadBackward(frames, kReads);
}

void Positions(benchmark::State& state, Fixture fixture) {
  const std::string& path = Path(fixture);
  std::vector<std::vector<float>> channels(2, std::vector<float>(kBlock));
  std::vector<float*> buffers{channels[0].data(), channels[1].data()};
  Sonolith::decoder::DecodingCosts costs;
  for (auto _ : state) {
    Sonolith::decoder::DecodingStream stream;
    if (stream.Open(path) != HostResult::Ok || stream.CountFrames() <= 0) {
      state.SkipWithError("open failed");
      return;
    }
    for (int64_t position : Positions(stream.CountFrames())) {
      if (stream.Read(position, kBlock, buffers.data()) != HostResult::Ok) {
        state.SkipWithError("read failed");
        return;
      }
    }
    benchmark::DoNotOptimize(buffers[0]);
    costs = Sonolith::decoder::test_hooks::CostsOf(stream);
  }
  state.counters["found"] = static_cast<double>(costs.statesFound);
  state.counters["fallback"] = static_cast<double>(costs.statesNotFound);
  state.counters["walked"] = static_cast<double>(costs.walkedUnits);
  state.counters["skipped"] = static_cast<double>(costs.skippedUnits);
}

void LibsndfilePositions(benchmark::State& state, Fixture fixture) {
  bench_libsndfile::ReadAtEachAfterOpen(state, Path(fixture), 2, kBlock,
                                        [](int64_t frames) { return Positions(frames); });
}

// A 1 GiB stereo IMA 4:1 file of zeros (a sparse file: its data reads
// without the disk), written once per machine.
const std::string& SilentPath() {
  static const std::string path = [] {
    const std::string target = "/tmp/sonolith-ima4-silent-1gib.aifc";
    constexpr uint64_t kBytes = uint64_t{1} << 30;
    const uint64_t groups = kBytes / (2 * kIma4BlockBytes);
    std::ifstream existing(target, std::ios::binary | std::ios::ate);
    const aiff_test::Bytes header = aiff_test::SimpleFile(
        2, 16, 44100, {}, "ima4", static_cast<uint32_t>(groups * 64));
    const uint64_t size = header.size() + groups * 2 * kIma4BlockBytes;
    if (!existing || static_cast<uint64_t>(existing.tellg()) != size) {
      // The header as for no data, then the sizes of FORM and SSND set for
      // the data that follows.
      aiff_test::Bytes bytes = header;
      const auto put32 = [&](size_t at, uint64_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
      };
      put32(4, size - 8);
      put32(bytes.size() - 12, 8 + groups * 2 * kIma4BlockBytes);
      std::ofstream out(target, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      out.close();
      if (!out || truncate(target.c_str(), static_cast<off_t>(size)) != 0)
        throw std::runtime_error("cannot write " + target);
    }
    return target;
  }();
  return path;
}

void SilentFarRead(benchmark::State& state) {
  const bool nearer = state.range(0) != 0;
  std::vector<std::vector<float>> channels(2, std::vector<float>(kBlock));
  std::vector<float*> buffers{channels[0].data(), channels[1].data()};
  Sonolith::decoder::DecodingCosts costs;
  for (auto _ : state) {
    Sonolith::decoder::DecodingStream stream;
    if (stream.Open(SilentPath()) != HostResult::Ok || stream.CountFrames() <= 0) {
      state.SkipWithError("open failed");
      return;
    }
    const int64_t frames = stream.CountFrames();
    if (nearer) {
      state.PauseTiming();
      if (stream.Read(frames - 10000, kBlock, buffers.data()) != HostResult::Ok) {
        state.SkipWithError("read failed");
        return;
      }
      state.ResumeTiming();
    }
    const int64_t position = nearer ? frames * 3 / 4 : frames - 10000;
    if (stream.Read(position, kBlock, buffers.data()) != HostResult::Ok) {
      state.SkipWithError("read failed");
      return;
    }
    benchmark::DoNotOptimize(buffers[0]);
    costs = Sonolith::decoder::test_hooks::CostsOf(stream);
  }
  state.counters["skipped"] = static_cast<double>(costs.skippedUnits);
  state.counters["walked"] = static_cast<double>(costs.walkedUnits);
}
BENCHMARK(SilentFarRead)->ArgName("nearer")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

#define FIXTURE(fixture)                                                                           \
  BENCHMARK_CAPTURE(Walk, fixture, k##fixture)->Unit(benchmark::kMillisecond);                     \
  BENCHMARK_CAPTURE(Positions, fixture, k##fixture)->UseRealTime()->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(LibsndfilePositions, fixture, k##fixture)                                      \
      ->UseRealTime()                                                                              \
      ->Unit(benchmark::kMillisecond)

FIXTURE(FfmpegQuiet);
FIXTURE(FfmpegLoud);
FIXTURE(SndfileQuiet);
FIXTURE(SndfileLoud);

}  // namespace

BENCHMARK_MAIN();
