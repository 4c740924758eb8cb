// Peer oracle for the second reader: every file of the oracle fixture set
// (sox, libsndfile, FFmpeg and our own writer: 8/16/24/32-bit integer, "sowt",
// "in24", "in32", "fl32"/"FL32", with and without the CHAN chunks those tools
// write; 1 to 8 channels) decodes bit for bit as libsndfile decodes it to float, directly
// through AiffFileWrapper and through xImportEntry with the legacy reader
// switched off. Through the plug-in, both in-process readers (default keys and
// "Sonolith.DisableLegacyAIFFParser" = "true") deliver identical floats for
// every file both accept.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "aifffile/aiff_audio_file.h"
#include "hostsdk/import_sdk.h"
#include "importer/sonolith.h"
#include "plugin_client.h"
#include "qelcore/qelcore.h"
#include "qelcore/settings.h"
#include "support/oracle_fixtures.h"
#include "support/peer_oracle.h"
#include "support/plugin_fixture.h"
#include "wrapper/aiff_file_wrapper.h"

namespace {

using oracle_fixtures::Fixture;
using oracle_fixtures::Fixtures;
using plugin_fixture::LoadedPlugin;

using Sonolith::kDisableLegacyKey;

// A reader's whole decode: its answer, its rate, the frames it delivered and
// the 100 frames it delivered past the end.
struct Decoded {
  int32_t result = -1;
  float rate = 0;
  peer_oracle::SndfileDecode frames;
  std::vector<float> tail;  // interleaved
};

// Reads every frame in requests of step frames, plus one request that runs
// 100 frames past the end, into d.
template <typename ReadFn>
int32_t ReadAll(int32_t channels, int64_t frames, uint32_t step, ReadFn read, Decoded& d) {
  d.frames.channels = channels;
  d.frames.frames = frames;
  std::vector<float>& interleaved = d.frames.interleaved;
  interleaved.assign(static_cast<size_t>(frames) * channels, 0.0f);
  d.tail.clear();
  std::vector<std::vector<float>> planes(channels, std::vector<float>(step + 100));
  std::vector<float*> pointers;
  for (auto& p : planes) pointers.push_back(p.data());
  for (int64_t pos = 0; pos < frames;) {
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(step, frames - pos));
    const bool last = pos + n == frames;
    const uint32_t asked = last ? n + 100 : n;
    for (auto& p : planes) std::fill(p.begin(), p.end(), 7.0f);
    const int32_t r = read(pos, asked, pointers.data());
    if (r != 0) return r;
    for (uint32_t i = 0; i < asked; ++i) {
      for (int k = 0; k < channels; ++k) {
        if (i < n) {
          interleaved[(pos + i) * channels + k] = planes[k][i];
        } else {
          d.tail.push_back(planes[k][i]);
        }
      }
    }
    pos += n;
  }
  return 0;
}

Decoded DecodeThroughPlugin(sonolith_host::Plugin& plugin, const std::string& path,
                            bool disableLegacy, std::vector<int32_t>* labels = nullptr,
                            std::string* analysis = nullptr) {
  if (disableLegacy) {
    qelcore::settings::SetDebugEntry(kDisableLegacyKey, "true");
  } else {
    qelcore::settings::RemoveDebugEntry(kDisableLegacyKey);
  }
  Decoded d;
  sonolith_host::ImportedFile file(plugin, path);
  d.result = file.Open();
  qelcore::settings::RemoveDebugEntry(kDisableLegacyKey);
  if (d.result != 0) return d;
  sonolith_host::ImportedFile::Info info;
  d.result = file.GetInfo(info);
  if (d.result != 0) return d;
  d.rate = info.sampleRate;
  d.result = ReadAll(
      info.channels, info.duration, 1000,
      [&](int64_t pos, uint32_t n, float** b) { return file.ReadAudio(pos, n, b); }, d);
  if (labels) file.GetChannelLayout(*labels);
  if (analysis) file.GetAnalysis(*analysis);
  return d;
}

Decoded DecodeDirectly(const std::string& path) {
  Decoded d;
  std::u16string wide = sonolith_host::ToUtf16(path);
  auto holder = std::make_shared<Sonolith::AiffFileWrapper>();
  auto location = std::make_unique<FileLocationRecord>();
  location->path = wide.c_str();
  auto info = std::make_unique<imFileInfoRec8>();
  d.result = static_cast<int32_t>(holder->GetInfo(location.get(), info.get()));
  if (d.result != 0) return d;
  d.rate = info->sampleRate;
  d.result = ReadAll(
      info->channels, info->duration, 4096,
      [&](int64_t pos, uint32_t n, float** b) {
        auto rec = std::make_unique<imImportAudioRec7>();
        rec->position = pos;
        rec->size = n;
        rec->buffers = b;
        return static_cast<int32_t>(holder->ReadAudio(rec.get()));
      },
      d);
  return d;
}

// The oracle's decode with the rate as the host record carries it.
Decoded DecodeWithLibsndfile(const std::string& path) {
  Decoded d;
  if (!peer_oracle::DecodeWithLibsndfile(path, d.frames)) return d;
  d.result = 0;
  d.rate = static_cast<float>(d.frames.rate);
  return d;
}

void ExpectSame(const Decoded& got, const Decoded& want) {
  ASSERT_EQ(got.result, 0);
  EXPECT_EQ(got.rate, want.rate);
  EXPECT_TRUE(peer_oracle::SameDecode(got.frames, want.frames));
  EXPECT_TRUE(peer_oracle::SameFloats(want.frames, want.frames.frames, 100, [&](int64_t i, int k) {
    return got.tail[static_cast<size_t>(i) * got.frames.channels + k];
  })) << "past the end";
}

TEST(FileModelOracle, FixturesWereWritten) {
  // Every tool must have produced files, or the oracle below proves little.
  EXPECT_EQ(oracle_fixtures::CountByWriter("sox"), oracle_fixtures::kSoxFixtures);
  EXPECT_EQ(oracle_fixtures::CountByWriter("libsndfile"), oracle_fixtures::kLibsndfileFixtures);
  EXPECT_EQ(oracle_fixtures::CountByWriter("ffmpeg"), oracle_fixtures::kFfmpegFixtures);
  EXPECT_EQ(oracle_fixtures::CountByWriter("own"), oracle_fixtures::kOwnFixtures);
  int chan = 0;
  for (const Fixture& f : Fixtures()) chan += f.hasChan;
  EXPECT_GE(chan, 3) << "files with a CHAN chunk";
}

TEST(FileModelOracle, DirectDecodeMatchesLibsndfile) {
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    const Decoded want = DecodeWithLibsndfile(f.path);
    ASSERT_EQ(want.result, 0);
    ExpectSame(DecodeDirectly(f.path), want);
  }
}

TEST(FileModelOracle, PluginDecodeMatchesLibsndfileAndTheDefaultReader) {
  ASSERT_PLUGIN_LOADED();
  sonolith_host::Plugin* plugin = LoadedPlugin();
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    const Decoded want = DecodeWithLibsndfile(f.path);
    ASSERT_EQ(want.result, 0);
    std::vector<int32_t> labels;
    std::string analysis;
    const Decoded second = DecodeThroughPlugin(*plugin, f.path, true, &labels, &analysis);
    ExpectSame(second, want);
    EXPECT_EQ(analysis.rfind("Audio IFF ", 0), 0u) << analysis;
    ASSERT_EQ(labels.size(), 32u);
    // Layouts: the tools write predefined layout tags, which carry no
    // positions of their own; files without CHAN get the default layouts.
    const auto expected = f.hasChan
                              ? qelmediatypes::AudioChannelLayout(want.frames.channels)
                              : Sonolith::AiffAudioFile::DefaultLayout(want.frames.channels, true);
    for (int k = 0; k < want.frames.channels && k < 32; ++k) {
      EXPECT_EQ(labels[k], static_cast<int32_t>(expected[k].label)) << "channel " << k;
    }

    const Decoded first = DecodeThroughPlugin(*plugin, f.path, false);
    if (first.result == 0) {
      ExpectSame(first, second);
    } else {
      ADD_FAILURE() << "default keys answered " << first.result;
    }
  }
}

}  // namespace
