// Peer oracle for the default reader: every file of the oracle fixture set in
// an encoding it reads decodes bit for bit as libsndfile decodes it to float,
// whole, in continuing requests of 1, 4096 and 100000 frames, and at random
// positions; directly against LegacyAIFFImporter and through xImportEntry.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "hostsdk/import_sdk.h"
#include "legacy/legacy_aiff_importer.h"
#include "plugin_client.h"
#include "support/oracle_fixtures.h"
#include "support/peer_oracle.h"
#include "support/plugin_fixture.h"

namespace {

using oracle_fixtures::Fixture;
using oracle_fixtures::Fixtures;
using peer_oracle::SameFloats;
using plugin_fixture::LoadedPlugin;

// libsndfile's decode of the whole file, normalised floats.
using Reference = peer_oracle::SndfileDecode;
using peer_oracle::DecodeWithLibsndfile;

// One way of reaching the reader.
class Decoder {
 public:
  // The tests own decoders through std::unique_ptr<Decoder>, so this destructor must be virtual
  // for the reader or the plugin file inside the derived class to be destroyed.
  virtual ~Decoder() = default;
  // Returns 0 on success, otherwise the code of the step that failed. A failed open returns before
  // the output arguments are written, so callers initialise them first.
  virtual int32_t OpenAndInfo(int32_t& channels, float& rate, int32_t& sampleType,
                              int64_t& frames) = 0;
  // Reads from an explicit frame position, whereas ReadNext passes none and relies on the position
  // the reader keeps, which Reset rewinds.
  virtual int32_t Read(int64_t position, uint32_t size, float** buffers) = 0;
  virtual int32_t ReadNext(uint32_t size, float** buffers) = 0;
  virtual int32_t Reset() = 0;
};

class DirectDecoder : public Decoder {
 public:
  explicit DirectDecoder(const std::string& path) : path_(sonolith_host::ToUtf16(path)) {}
  int32_t OpenAndInfo(int32_t& channels, float& rate, int32_t& sampleType,
                      int64_t& frames) override {
    imFileOpenRec8 open{};
    open.path = path_.c_str();
    int32_t r = static_cast<int32_t>(reader_.Open(&open));
    if (r != 0) return r;
    // Zeroed before the call, so a field that GetInfo leaves alone reads as 0 rather than garbage.
    // The fields are copied out even when GetInfo fails; the returned code tells the caller
    // whether to use them.
    auto info = std::make_unique<imFileInfoRec8>();
    std::memset(info.get(), 0, sizeof *info);
    r = static_cast<int32_t>(reader_.GetInfo(info.get()));
    channels = info->channels;
    rate = info->sampleRate;
    sampleType = info->sampleType;
    frames = info->duration;
    return r;
  }
  int32_t Read(int64_t position, uint32_t size, float** buffers) override {
    imImportAudioRec7 rec{};
    rec.position = position;
    rec.size = size;
    rec.buffers = buffers;
    return static_cast<int32_t>(reader_.ReadAudio(&rec));
  }
  int32_t ReadNext(uint32_t size, float** buffers) override {
    // The position field stays 0 on every call, so progress through the file has to come from the
    // reader's own state.
    imImportAudioRec7 rec{};
    rec.size = size;
    rec.buffers = buffers;
    return static_cast<int32_t>(reader_.ReadNextAudio(&rec));
  }
  int32_t Reset() override { return static_cast<int32_t>(reader_.ResetPosition()); }

 private:
  // Declared before reader_ and therefore destroyed after it, so the pointer handed to Open stays
  // valid for the reader's whole life.
  std::u16string path_;
  Sonolith::LegacyAIFFImporter reader_;
};

class PluginDecoder : public Decoder {
 public:
  PluginDecoder(sonolith_host::Plugin& plugin, const std::string& path) : file_(plugin, path) {}
  int32_t OpenAndInfo(int32_t& channels, float& rate, int32_t& sampleType,
                      int64_t& frames) override {
    int32_t r = file_.Open();
    if (r != 0) return r;
    sonolith_host::ImportedFile::Info info;
    r = file_.GetInfo(info);
    channels = info.channels;
    rate = info.sampleRate;
    sampleType = info.sampleType;
    frames = info.duration;
    return r;
  }
  int32_t Read(int64_t position, uint32_t size, float** buffers) override {
    return file_.ReadAudio(position, size, buffers);
  }
  int32_t ReadNext(uint32_t size, float** buffers) override {
    return file_.ReadNextAudio(size, buffers);
  }
  int32_t Reset() override { return file_.ResetPosition(); }

 private:
  sonolith_host::ImportedFile file_;
};

// The encodings that the fixtures cover; the set must hold every one the
// legacy reader accepts, or the oracle is not checking what it claims.
TEST(LegacyOracleFixtures, CoverEveryAcceptedEncoding) {
  std::set<std::string> seen;
  for (const Fixture& f : Fixtures()) {
    if (!oracle_fixtures::DefaultReaderReads(f)) continue;
    SF_INFO info{};
    SNDFILE* s = sf_open(f.path.c_str(), SFM_READ, &info);
    // Fatal, because a null handle would leave no valid format to classify below.
    ASSERT_NE(s, nullptr) << f.name;
    sf_close(s);
    const std::string& comp = f.compression;
    // The sample width comes from what libsndfile reports, the compression name from the fixture.
    // A sowt fixture with 16-bit PCM gives "sowt/16", and one with an empty compression gives
    // "AIFF/16". A subtype outside this list gives width 0, which matches no wanted entry.
    int sub = info.format & SF_FORMAT_SUBMASK;
    int bits = sub == SF_FORMAT_PCM_S8   ? 8
               : sub == SF_FORMAT_PCM_16 ? 16
               : sub == SF_FORMAT_PCM_24 ? 24
               : sub == SF_FORMAT_PCM_32 ? 32
               : sub == SF_FORMAT_FLOAT  ? 32
                                         : 0;
    seen.insert((comp.empty() ? std::string("AIFF") : comp) + "/" + std::to_string(bits));
  }
  for (const char* want : {"AIFF/8", "AIFF/16", "AIFF/24", "AIFF/32", "NONE/16", "NONE/24",
                           "sowt/16", "sowt/24", "sowt/32", "fl32/32", "in24/24"}) {
    // Non-fatal, so one run lists every missing encoding. Encodings seen beyond the list do not
    // fail the test.
    EXPECT_TRUE(seen.count(want)) << want;
  }
}

enum class Path { Direct, Plugin };

class LegacyOracle : public ::testing::TestWithParam<Path> {
 protected:
  // Each call builds a fresh decoder, so no read position carries over from one block of the test
  // to the next.
  std::unique_ptr<Decoder> Make(const std::string& path) {
    if (GetParam() == Path::Direct) return std::make_unique<DirectDecoder>(path);
    return std::make_unique<PluginDecoder>(*LoadedPlugin(), path);
  }
  void SetUp() override {
    if (GetParam() == Path::Plugin) {
      ASSERT_PLUGIN_LOADED();
    }
  }
};

// One buffer per channel plus the float** view that the readers take. The -9 fill cannot be
// mistaken for silence if a first read leaves samples unwritten. The pointers refer into data, so
// resizing a channel or copying the struct would leave them pointing at the wrong storage.
struct Planar {
  Planar(int channels, size_t frames) : data(channels, std::vector<float>(frames, -9.0f)) {
    for (auto& c : data) pointers.push_back(c.data());
  }
  float** get() { return pointers.data(); }
  std::vector<std::vector<float>> data;
  std::vector<float*> pointers;
};

TEST_P(LegacyOracle, MatchesLibsndfileWholeAndInRequests) {
  for (const Fixture& fx : Fixtures()) {
    if (!oracle_fixtures::DefaultReaderReads(fx)) continue;
    SCOPED_TRACE(fx.name);
    Reference ref;
    ASSERT_TRUE(DecodeWithLibsndfile(fx.path, ref));

    // Whole file in one request of 100000 frames, the tail past the end silent.
    {
      auto d = Make(fx.path);
      int32_t channels = 0, type = 0;
      float rate = 0;
      int64_t frames = 0;
      ASSERT_EQ(d->OpenAndInfo(channels, rate, type, frames), 0);
      // Channel and frame counts are fatal because the buffer size and the comparisons depend on
      // them; a wrong rate is only recorded.
      ASSERT_EQ(channels, ref.channels);
      EXPECT_EQ(rate, static_cast<float>(ref.rate));
      ASSERT_EQ(frames, ref.frames);
      ASSERT_LE(frames, 100000);
      Planar out(channels, 100000);
      ASSERT_EQ(d->ReadNext(100000, out.get()), 0);
      ASSERT_TRUE(SameFloats(ref, 0, 100000, out.get()));
    }
    // Continuing requests of 4096 and of 1 frame, to the end and beyond.
    for (uint32_t size : {4096u, 1u}) {
      SCOPED_TRACE(size);
      auto d = Make(fx.path);
      int32_t channels = 0, type = 0;
      float rate = 0;
      int64_t frames = 0;
      ASSERT_EQ(d->OpenAndInfo(channels, rate, type, frames), 0);
      Planar out(channels, size);
      // Exactly two requests start at or past the end. With 10000 frames and size 4096 the
      // positions are 0, 4096, 8192, 12288 and 16384: the third crosses the end and the last two
      // lie wholly beyond it.
      for (int64_t pos = 0; pos < frames + 2 * size; pos += size) {
        ASSERT_EQ(d->ReadNext(size, out.get()), 0) << pos;
        ASSERT_TRUE(SameFloats(ref, pos, size, out.get()));
      }
      // After a reset the continuing read starts over.
      ASSERT_EQ(d->Reset(), 0);
      ASSERT_EQ(d->ReadNext(size, out.get()), 0);
      ASSERT_TRUE(SameFloats(ref, 0, size, out.get()));
    }
    // Random positions and sizes, inside and across the end.
    {
      auto d = Make(fx.path);
      int32_t channels = 0, type = 0;
      float rate = 0;
      int64_t frames = 0;
      ASSERT_EQ(d->OpenAndInfo(channels, rate, type, frames), 0);
      // Seeding from the name gives each fixture its own sequence, and both paths get the same one
      // within a run.
      std::mt19937 rng(static_cast<uint32_t>(std::hash<std::string>()(fx.name)));
      Planar out(channels, 20000);
      for (int i = 0; i < 60; ++i) {
        // The + 1 lets a read start exactly at the end and keeps the modulus non-zero for an empty
        // file.
        int64_t pos = static_cast<int64_t>(rng() % (frames + 1));
        // Every third request may be 1 to 20000 frames, the size of the buffers; the others are 1
        // to 300.
        uint32_t size = 1 + rng() % (i % 3 == 0 ? 20000 : 300);
        ASSERT_EQ(d->Read(pos, size, out.get()), 0) << pos << "+" << size;
        ASSERT_TRUE(SameFloats(ref, pos, size, out.get())) << pos << "+" << size;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, LegacyOracle, ::testing::Values(Path::Direct, Path::Plugin),
                         [](const ::testing::TestParamInfo<Path>& p) {
                           return p.param == Path::Direct ? "Direct" : "ThroughPlugin";
                         });

}  // namespace
