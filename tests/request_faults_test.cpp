// Requests a host gets wrong, through the real plug-in in every reader
// configuration and over every codec: positions at the edges of 64 bits and
// sizes at the edge of 32, and paths that name no file. Each reader keeps its
// own answer for such a request; what matters is that no arithmetic on a
// host's number overflows (the sanitizer build stops at the first one), that
// a refused read writes nothing, and that a missing file is named as missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host/plugin_client.h"
#include "host/reader_configurations.h"
#include "support/aiff_writer.h"
#include "support/codec_files.h"
#include "support/plugin_fixture.h"

namespace {

using sonolith_host::Configuration;
using sonolith_host::ImportedFile;

constexpr int32_t kOk = 0;
constexpr int32_t kReadFailed = 1;
constexpr int32_t kBadFile = 2;
constexpr int32_t kInvalidRequest = 5;
constexpr int32_t kFileNotFound = 31;

// The reader that serves a file: the decoder serves every compressed file,
// the configuration's first reader plain PCM.
enum class Reader { Legacy, FileModel, Decoder };

Reader ServingReader(Configuration configuration, bool compressed) {
  if (compressed) return Reader::Decoder;
  switch (configuration) {
    case Configuration::Default: return Reader::Legacy;
    case Configuration::FileModel: return Reader::FileModel;
    case Configuration::Decoder: return Reader::Decoder;
  }
  return Reader::Decoder;
}

// What a read delivers.
enum class Delivers {
  Nothing,     // the buffers keep what they held
  Silence,     // 0.0 in every frame
  FirstFrames  // the file's first frames, as a read at 0 delivers them
};

struct Expected {
  int32_t answer;
  Delivers delivers;
};

class RequestFaults : public codec_files::Suite {
 protected:
  static void TearDownTestSuite() {
    sonolith_host::ChooseConfiguration(Configuration::Default);
    Suite::TearDownTestSuite();
  }
  void SetUp() override {
    ASSERT_PLUGIN_LOADED();
    Suite::SetUp();
  }
};

// Planar float buffers, filled with a marker no reader delivers.
struct Planar {
  static constexpr float kMarker = -3.0f;
  Planar(int channels, size_t frames)
      : data(static_cast<size_t>(channels), std::vector<float>(frames, kMarker)) {
    for (auto& c : data) pointers.push_back(c.data());
  }
  float** get() { return pointers.data(); }
  bool All(float value) const {
    for (const auto& c : data) {
      if (std::any_of(c.begin(), c.end(), [&](float v) { return v != value; })) return false;
    }
    return true;
  }
  std::vector<std::vector<float>> data;
  std::vector<float*> pointers;
};

TEST_F(RequestFaults, PositionsAndSizesAtTheEdgesOfTheirWidthsKeepEachReadersAnswer) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kEnd = -2;      // stands for the file's frame count
  constexpr int64_t kPastEnd = -3;  // the frame count + 1
  constexpr uint32_t kLargest = 0xFFFFFFFFu;
  constexpr uint32_t kBuffer = 64;  // frames the buffers hold
  const Expected legacyPast{kReadFailed, Delivers::Nothing};
  const Expected silence{kOk, Delivers::Silence};
  const Expected refused{kInvalidRequest, Delivers::Nothing};
  const Expected nothing{kOk, Delivers::Nothing};
  // The legacy reader continues after its previous read at a negative
  // position (here, on a new object, at frame 0) and refuses a read that
  // starts past the end; the file model and the decoder refuse a negative
  // position and answer silence past the end.
  const Expected continues{kOk, Delivers::FirstFrames};
  struct Case {
    int64_t position;
    uint32_t size;
    // Not asked of a reader without an answer here.
    std::optional<Expected> legacy, fileModel, decoder;
  } cases[] = {
      {kMin, kBuffer, continues, refused, refused},
      {-1, kBuffer, continues, refused, refused},
      {kMax, kBuffer, legacyPast, silence, silence},
      {kMax - 50, kBuffer, legacyPast, silence, silence},
      {int64_t{1} << 62, kBuffer, legacyPast, silence, silence},
      {kEnd, kBuffer, silence, silence, silence},
      {kPastEnd, kBuffer, legacyPast, silence, silence},
      {kMax, 0, legacyPast, nothing, nothing},
      // A size of 2^32 - 1 frames: only where the answer writes nothing, since
      // silence would fill buffers of that many floats.
      {kMax, kLargest, legacyPast, {}, {}},
      {kMax - 50, kLargest, legacyPast, {}, {}},
      {int64_t{1} << 62, kLargest, legacyPast, {}, {}},
      {kPastEnd, kLargest, legacyPast, {}, {}},
      {kMin, kLargest, std::nullopt, refused, refused},
      {-1, kLargest, std::nullopt, refused, refused},
  };
  sonolith_host::Plugin& plugin = *plugin_fixture::LoadedPlugin();
  for (const sonolith_host::ReaderConfiguration& configuration :
       sonolith_host::kReaderConfigurations) {
    sonolith_host::ChooseConfiguration(configuration.id);
    for (const codec_files::CodecFile& codec : files_) {
      // The file model turns compressed files away at open, before any reader
      // could read them.
      if (codec.compressed && configuration.id == Configuration::FileModel) continue;
      const Reader reader = ServingReader(configuration.id, codec.compressed);
      for (const Case& c : cases) {
        const std::optional<Expected>& asked = reader == Reader::Legacy      ? c.legacy
                                               : reader == Reader::FileModel ? c.fileModel
                                                                             : c.decoder;
        if (!asked) continue;
        const Expected& want = *asked;
        ImportedFile file(plugin, codec.path);
        ASSERT_EQ(file.Open(), kOk) << configuration.name << " " << codec.name;
        ImportedFile::Info info;
        ASSERT_EQ(file.GetInfo(info), kOk) << configuration.name << " " << codec.name;
        const int64_t position = c.position == kEnd       ? info.duration
                                 : c.position == kPastEnd ? info.duration + 1
                                                          : c.position;
        SCOPED_TRACE(std::string(configuration.name) + " " + codec.name + " at " +
                     std::to_string(position) + " size " + std::to_string(c.size));
        Planar out(info.channels, kBuffer);
        EXPECT_EQ(file.ReadAudio(position, c.size, out.get()), want.answer);
        const size_t written = std::min<size_t>(c.size, kBuffer);
        switch (want.delivers) {
          case Delivers::Nothing: EXPECT_TRUE(out.All(Planar::kMarker)); break;
          case Delivers::Silence: EXPECT_TRUE(out.All(0.0f)); break;
          case Delivers::FirstFrames: {
            ImportedFile again(plugin, codec.path);
            ASSERT_EQ(again.Open(), kOk);
            ASSERT_EQ(again.GetInfo(info), kOk);
            Planar first(info.channels, kBuffer);
            ASSERT_EQ(again.ReadAudio(0, static_cast<uint32_t>(written), first.get()), kOk);
            EXPECT_EQ(out.data, first.data);
            break;
          }
        }
      }
    }
  }
}

TEST_F(RequestFaults, MissingFileIsNamedAsMissingAtOpenInEveryConfiguration) {
  sonolith_host::Plugin& plugin = *plugin_fixture::LoadedPlugin();
  const std::string missing[] = {dir_->path() + "/missing.aif",
                                 dir_->path() + "/no-such-folder/missing.aif"};
  for (const sonolith_host::ReaderConfiguration& configuration :
       sonolith_host::kReaderConfigurations) {
    sonolith_host::ChooseConfiguration(configuration.id);
    for (const std::string& path : missing) {
      SCOPED_TRACE(std::string(configuration.name) + " " + path);
      ImportedFile file(plugin, path);
      EXPECT_EQ(file.Open(), kFileNotFound);
      EXPECT_EQ(file.importer(), nullptr);
    }
  }
  // Every other failure to open keeps its answer: the default reader cannot
  // open a folder, and names it a bad file.
  sonolith_host::ChooseConfiguration(Configuration::Default);
  ImportedFile folder(plugin, dir_->path());
  EXPECT_EQ(folder.Open(), kBadFile);
}

}  // namespace
