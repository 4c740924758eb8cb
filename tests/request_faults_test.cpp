// Requests a host gets wrong, through the real plug-in in every reader
// configuration and over every codec: positions at the edges of 64 bits and
// sizes at the edge of 32, paths that name no file, and files changed under
// an open reader. Each reader keeps its
// own answer for such a request; what matters is that no arithmetic on a
// host's number overflows (the sanitizer build stops at the first one), that
// a refused read writes nothing, and that a missing file is named as missing.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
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

namespace {

// A file changed under a reader that has it open, the way a user re-exports
// over it or a tool rewrites it.
enum class Change { RewrittenSameSize, Truncated, Extended, ReplacedByRename };
const char* ChangeName(Change change) {
  switch (change) {
    case Change::RewrittenSameSize: return "rewritten in place, same size";
    case Change::Truncated: return "truncated to half";
    case Change::Extended: return "extended";
    case Change::ReplacedByRename: return "another file renamed over it";
  }
  return "";
}

// Makes the change to the file at path, whose bytes are original.
void Apply(Change change, const std::string& path, const aiff_test::Bytes& original) {
  aiff_test::Bytes changed = original;
  switch (change) {
    case Change::RewrittenSameSize:
      for (size_t i = changed.size() / 2; i < changed.size(); ++i) changed[i] ^= 0x5A;
      break;
    case Change::Truncated: changed.resize(changed.size() / 2); break;
    case Change::Extended: changed.insert(changed.end(), 4096, 0x11); break;
    case Change::ReplacedByRename: {
      const std::string other = path + ".new";
      for (size_t i = changed.size() / 2; i < changed.size(); ++i) changed[i] ^= 0x5A;
      std::ofstream(other, std::ios::binary)
          .write(reinterpret_cast<const char*>(changed.data()),
                 static_cast<std::streamsize>(changed.size()));
      ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
      return;
    }
  }
  // In place: the same file, opened for writing and cut or filled anew.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(changed.data()),
             static_cast<std::streamsize>(changed.size()));
}

// A code that means a read failed: every answer of a read but success and
// the request errors.
bool IsReadFailure(int32_t code) { return code == 1 || code == 33 || code == 38 || code < 0; }

}  // namespace

TEST_F(RequestFaults, FileChangedUnderAReaderFailsItsNextFileReadAndANewOpenSeesTheNewFile) {
  const Change changes[] = {Change::RewrittenSameSize, Change::Truncated, Change::Extended,
                            Change::ReplacedByRename};
  constexpr uint32_t kFrames = 256;
  sonolith_host::Plugin& plugin = *plugin_fixture::LoadedPlugin();
  int cells = 0;
  for (const sonolith_host::ReaderConfiguration& configuration :
       sonolith_host::kReaderConfigurations) {
    sonolith_host::ChooseConfiguration(configuration.id);
    for (const codec_files::CodecFile& codec : files_) {
      if (codec.compressed && configuration.id == Configuration::FileModel) continue;
      const aiff_test::Bytes original = aiff_test::ReadFileBytes(codec.path);
      for (Change change : changes) {
        SCOPED_TRACE(std::string(configuration.name) + " " + codec.name + ", " +
                     ChangeName(change));
        ++cells;
        const std::string path = dir_->Write("changing-" + codec.name + ".aif", original);
        // Written an hour ago: a rewrite now shows another modification time
        // however coarse the file system's clock.
        const timespec past[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);

        ImportedFile file(plugin, path);
        ASSERT_EQ(file.Open(), kOk);
        ImportedFile::Info info;
        ASSERT_EQ(file.GetInfo(info), kOk);
        const int64_t last = info.duration - kFrames;
        // Past the first read's frames; for PCM past the default reader's
        // first window (16384 frames), so that the read needs the file.
        ASSERT_GT(last, codec.compressed ? int64_t{kFrames} : int64_t{16384});
        Planar before(info.channels, kFrames);
        ASSERT_EQ(file.ReadAudio(0, kFrames, before.get()), kOk);
        Planar lastBefore(info.channels, kFrames);
        {
          ImportedFile copy(plugin, path);
          ASSERT_EQ(copy.Open(), kOk);
          ASSERT_EQ(copy.GetInfo(info), kOk);
          ASSERT_EQ(copy.ReadAudio(last, kFrames, lastBefore.get()), kOk);
        }

        Apply(change, path, original);

        // A read far from the first one needs the file: refused, writing
        // nothing, for a change in place; the old file's frames otherwise.
        Planar after(info.channels, kFrames);
        const int32_t answer = file.ReadAudio(last, kFrames, after.get());
        if (change == Change::ReplacedByRename) {
          EXPECT_EQ(answer, kOk);
          EXPECT_EQ(after.data, lastBefore.data);
        } else {
          EXPECT_TRUE(IsReadFailure(answer)) << answer;
          EXPECT_TRUE(after.All(Planar::kMarker));
        }
        // Every later read answers a read code, and whatever it delivers as
        // success is the old file's.
        Planar again(info.channels, kFrames);
        const int32_t second = file.ReadAudio(0, kFrames, again.get());
        EXPECT_TRUE(second == kOk || IsReadFailure(second)) << second;
        if (second == kOk) {
          EXPECT_EQ(again.data, before.data);
        } else {
          EXPECT_TRUE(again.All(Planar::kMarker));
        }

        // A new open sees the file as it is now.
        ImportedFile reopened(plugin, path);
        ASSERT_EQ(reopened.Open(), kOk);
        ImportedFile::Info now;
        const int32_t described = reopened.GetInfo(now);
        if (described == kOk && change == Change::Truncated) {
          EXPECT_LT(now.duration, info.duration);
        }
        if (described == kOk && now.channels == info.channels && now.duration > 0) {
          Planar fresh(now.channels, kFrames);
          const int32_t read = reopened.ReadAudio(0, kFrames, fresh.get());
          EXPECT_TRUE(read == kOk || IsReadFailure(read)) << read;
        }
      }
    }
  }
  std::cout << "[ changed  ] " << cells << " cells (configurations x codecs x changes)\n";
}
