// Peer oracle for the default reader: AIFF and AIFF-C files written by sox, by
// libsndfile and by our own writer (for "in24", which neither tool writes),
// plus real files of another writer, decode bit for bit as libsndfile decodes
// them to float, whole, in continuing requests of 1, 4096 and 100000 frames,
// and at random positions. Runs through xImportEntry when the plug-in loads,
// and always directly against LegacyAIFFImporter.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "hostsdk/import_sdk.h"
#include "legacy/legacy_aiff_importer.h"
#include "plugin_client.h"
#include "support/aiff_writer.h"
#include "support/peer_oracle.h"
#include "support/plugin_fixture.h"

namespace {

using aiff_test::Bytes;
using aiff_test::SharedDir;
using plugin_fixture::LoadedPlugin;

// libsndfile's decode of the whole file, normalised floats.
using Reference = peer_oracle::SndfileDecode;
using peer_oracle::DecodeWithLibsndfile;

// One way of reaching the reader.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual int32_t OpenAndInfo(int32_t& channels, float& rate, int32_t& sampleType,
                              int64_t& frames) = 0;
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
    imImportAudioRec7 rec{};
    rec.size = size;
    rec.buffers = buffers;
    return static_cast<int32_t>(reader_.ReadNextAudio(&rec));
  }
  int32_t Reset() override { return static_cast<int32_t>(reader_.ResetPosition()); }

 private:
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

struct Fixture {
  std::string name;
  std::string path;
};

// The compression type of an AIFF-C file ("" for plain AIFF), to confirm
// which encodings the tools really wrote.
std::string CompressionOf(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "?";
  std::vector<uint8_t> head(4096);
  size_t n = std::fread(head.data(), 1, head.size(), f);
  std::fclose(f);
  if (n < 12 || std::memcmp(&head[8], "AIFC", 4) != 0) return "";
  for (size_t i = 12; i + 30 <= n; ++i) {
    if (std::memcmp(&head[i], "COMM", 4) == 0) return std::string(head.begin() + i + 26, head.begin() + i + 30);
  }
  return "?";
}

// Random integers over the full range, the extremes included.
std::vector<int32_t> RandomInts(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int32_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int32_t>(rng());
  if (n > 4) {
    v[0] = INT32_MIN;
    v[1] = INT32_MAX;
    v[2] = 0;
    v[3] = -1;
  }
  return v;
}

const std::vector<Fixture>& Fixtures() {
  static const std::vector<Fixture> fixtures = [] {
    std::vector<Fixture> out;
    const std::string& dir = SharedDir().path();
    const int kChannels[] = {1, 2, 3, 6, 8};
    const uint32_t kFrames = 10007;  // leaves remainders at every step

    // sox: AIFF and AIFF-C "NONE" at 8 to 32 bits, AIFF-C "fl32".
    struct SoxCase {
      const char* type;
      const char* encoding;
      int bits;
    };
    const SoxCase sox[] = {{"aiff", "signed-integer", 8},  {"aiff", "signed-integer", 16},
                           {"aiff", "signed-integer", 24}, {"aiff", "signed-integer", 32},
                           {"aifc", "signed-integer", 16}, {"aifc", "signed-integer", 24},
                           {"aifc", "floating-point", 32}};
    for (const SoxCase& s : sox) {
      for (int ch : kChannels) {
        std::string name = std::string("sox-") + s.type + "-" + s.encoding + "-" +
                           std::to_string(s.bits) + "-" + std::to_string(ch) + "ch";
        std::string path = dir + "/" + name + "." + s.type;
        std::string cmd = "sox -D -n -r 44100 -c " + std::to_string(ch) + " -b " +
                          std::to_string(s.bits) + " -e " + s.encoding + " -t " + s.type + " '" +
                          path + "' synth " + std::to_string(kFrames) +
                          "s whitenoise vol 0.99 2>/dev/null";
        if (std::system(cmd.c_str()) == 0) out.push_back({name, path});
      }
    }

    // libsndfile: AIFF at 8 to 32 bits and 16-bit little-endian ("sowt"). Its
    // float files ("FL32") and wider little-endian files use codes the legacy
    // reader refuses, so later readers serve them.
    struct SfCase {
      const char* name;
      int format;
    };
    const SfCase sf[] = {
        {"pcm8", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8},
        {"pcm16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"pcm24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {"pcm32", SF_FORMAT_AIFF | SF_FORMAT_PCM_32},
        {"pcm16le", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE},
    };
    uint32_t seed = 1;
    for (const SfCase& s : sf) {
      for (int ch : kChannels) {
        std::string name = std::string("sndfile-") + s.name + "-" + std::to_string(ch) + "ch";
        std::string path = dir + "/" + name + ".aiff";
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = ch;
        info.format = s.format;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!f) continue;
        size_t n = size_t{kFrames} * ch;
        std::vector<int32_t> v = RandomInts(n, seed++);
        sf_writef_int(f, v.data(), kFrames);
        sf_close(f);
        out.push_back({name, path});
      }
    }

    // Our writer: AIFF-C "in24" and 24/32-bit "sowt", which neither tool writes.
    struct WriterCase {
      const char* compression;
      int16_t bits;
    };
    for (const WriterCase& w : {WriterCase{"in24", 24}, WriterCase{"sowt", 24}, WriterCase{"sowt", 32}}) {
      for (int ch : kChannels) {
        Bytes samples = aiff_test::RandomBytes(size_t{kFrames} * ch * (w.bits / 8), 100 + ch);
        std::string name = std::string("writer-") + w.compression + "-" + std::to_string(w.bits) +
                           "-" + std::to_string(ch) + "ch";
        out.push_back({name, SharedDir().Write(name + ".aifc",
                                         aiff_test::SimpleFile(static_cast<int16_t>(ch), w.bits,
                                                               22050, samples, w.compression))});
      }
    }

    // Real files of another writer.
    for (const char* bits : {"8", "16", "24", "32"}) {
      std::string path = std::string("/usr/lib/python3.11/test/audiodata/pluck-pcm") + bits + ".aiff";
      struct stat st;
      if (stat(path.c_str(), &st) == 0) out.push_back({std::string("pluck-pcm") + bits, path});
    }
    return out;
  }();
  return fixtures;
}

// The encodings that the fixtures cover; the set must hold every one the
// legacy reader accepts, or the oracle is not checking what it claims.
TEST(LegacyOracleFixtures, CoverEveryAcceptedEncoding) {
  std::set<std::string> seen;
  for (const Fixture& f : Fixtures()) {
    SF_INFO info{};
    SNDFILE* s = sf_open(f.path.c_str(), SFM_READ, &info);
    ASSERT_NE(s, nullptr) << f.name;
    sf_close(s);
    std::string comp = CompressionOf(f.path);
    int sub = info.format & SF_FORMAT_SUBMASK;
    int bits = sub == SF_FORMAT_PCM_S8 ? 8 : sub == SF_FORMAT_PCM_16 ? 16 : sub == SF_FORMAT_PCM_24 ? 24
             : sub == SF_FORMAT_PCM_32 ? 32 : sub == SF_FORMAT_FLOAT ? 32 : 0;
    seen.insert((comp.empty() ? std::string("AIFF") : comp) + "/" + std::to_string(bits));
  }
  for (const char* want : {"AIFF/8", "AIFF/16", "AIFF/24", "AIFF/32", "NONE/16", "NONE/24",
                           "sowt/16", "sowt/24", "sowt/32", "fl32/32", "in24/24"}) {
    EXPECT_TRUE(seen.count(want)) << want;
  }
}

enum class Path { Direct, Plugin };

class LegacyOracle : public ::testing::TestWithParam<Path> {
 protected:
  std::unique_ptr<Decoder> Make(const std::string& path) {
    if (GetParam() == Path::Direct) return std::make_unique<DirectDecoder>(path);
    return std::make_unique<PluginDecoder>(*LoadedPlugin(), path);
  }
  void SetUp() override {
    if (GetParam() == Path::Plugin && LoadedPlugin() == nullptr) {
      GTEST_SKIP() << "the plug-in did not load from SONOLITH_PLUGIN";
    }
  }
};

struct Planar {
  Planar(int channels, size_t frames) : data(channels, std::vector<float>(frames, -9.0f)) {
    for (auto& c : data) pointers.push_back(c.data());
  }
  float** get() { return pointers.data(); }
  std::vector<std::vector<float>> data;
  std::vector<float*> pointers;
};

// Compares `count` delivered frames (from buffer index `at`) with the
// reference from frame `first`; frames past the end must be 0.0.
::testing::AssertionResult Matches(const Reference& ref, const Planar& out, int64_t first,
                                   uint32_t count, size_t at = 0) {
  for (int k = 0; k < ref.channels; ++k) {
    for (uint32_t i = 0; i < count; ++i) {
      int64_t frame = first + i;
      float want = frame < ref.frames ? ref.interleaved[frame * ref.channels + k] : 0.0f;
      float got = out.data[k][at + i];
      if (std::memcmp(&want, &got, 4) != 0) {
        return ::testing::AssertionFailure() << "frame " << frame << " channel " << k << ": got "
                                             << got << " want " << want;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_P(LegacyOracle, MatchesLibsndfileWholeAndInRequests) {
  for (const Fixture& fx : Fixtures()) {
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
      ASSERT_EQ(channels, ref.channels);
      EXPECT_EQ(rate, static_cast<float>(ref.rate));
      ASSERT_EQ(frames, ref.frames);
      ASSERT_LE(frames, 100000);
      Planar out(channels, 100000);
      ASSERT_EQ(d->ReadNext(100000, out.get()), 0);
      ASSERT_TRUE(Matches(ref, out, 0, 100000));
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
      for (int64_t pos = 0; pos < frames + 2 * size; pos += size) {
        ASSERT_EQ(d->ReadNext(size, out.get()), 0) << pos;
        ASSERT_TRUE(Matches(ref, out, pos, size));
      }
      // After a reset the continuing read starts over.
      ASSERT_EQ(d->Reset(), 0);
      ASSERT_EQ(d->ReadNext(size, out.get()), 0);
      ASSERT_TRUE(Matches(ref, out, 0, size));
    }
    // Random positions and sizes, inside and across the end.
    {
      auto d = Make(fx.path);
      int32_t channels = 0, type = 0;
      float rate = 0;
      int64_t frames = 0;
      ASSERT_EQ(d->OpenAndInfo(channels, rate, type, frames), 0);
      std::mt19937 rng(static_cast<uint32_t>(std::hash<std::string>()(fx.name)));
      Planar out(channels, 20000);
      for (int i = 0; i < 60; ++i) {
        int64_t pos = static_cast<int64_t>(rng() % (frames + 1));
        uint32_t size = 1 + rng() % (i % 3 == 0 ? 20000 : 300);
        ASSERT_EQ(d->Read(pos, size, out.get()), 0) << pos << "+" << size;
        ASSERT_TRUE(Matches(ref, out, pos, size)) << pos << "+" << size;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, LegacyOracle, ::testing::Values(Path::Direct, Path::Plugin),
                         [](const ::testing::TestParamInfo<Path>& p) {
                           return p.param == Path::Direct ? "Direct" : "ThroughPlugin";
                         });

}  // namespace
