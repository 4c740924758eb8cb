// FFmpeg's libraries come into the process only with the first file whose
// codec only FFmpeg decodes, through the whole plug-in as a host loads it.
// The program links no FFmpeg library itself, so /proc/self/maps shows what
// the plug-in brought in.
//
// CTest runs it twice: as lazy_ffmpeg_test with FFmpeg installed, and as
// lazy_ffmpeg_missing_test with a library path whose first folder holds files
// under FFmpeg's library names that are no libraries, as on a system where
// they are broken or missing; that run takes the cases named WithoutFfmpeg.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/plugin_client.h"
#include "host/reader_configurations.h"
#include "qelcore/settings.h"
#include "support/aiff_writer.h"
#include "support/decoder_oracle.h"
#include "support/plugin_fixture.h"
#include "support/tool_paths.h"

namespace {

using sonolith_host::Configuration;

constexpr int32_t kUnhandledCompression = 30;

// Whether the process maps a library of FFmpeg's.
bool FfmpegMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("/libavcodec.so") != std::string::npos ||
        line.find("/libavutil.so") != std::string::npos ||
        line.find("/libavformat.so") != std::string::npos)
      return true;
  }
  return false;
}

struct Fixture {
  std::string name;
  std::string path;
};

// The files of the codecs the project decodes itself, written by the peer
// tools (which run as processes of their own) where one writes them, and one
// of G.722, which only FFmpeg decodes (any bytes are G.722).
class LazyFfmpeg : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The loader read the library path when the process started; the peer
    // tools that write the files need the real FFmpeg.
    ::unsetenv("LD_LIBRARY_PATH");
    dir_ = new aiff_test::TempDir();
    const bellwort_test::Encoding encodings[] = {
        {"twos", 2, 44100, "pcm_s16be", "", ""},
        {"fl32", 2, 44100, "pcm_f32be", "", ""},
        {"ulaw", 2, 44100, "pcm_mulaw", "", ""},
        {"alaw", 1, 22050, "pcm_alaw", "", ""},
        {"ima4", 2, 44100, "adpcm_ima_qt", "", ""},
        {"GSM ", 1, 8000, "", "", "-gsm610"},
        {"DWVW", 1, 44100, "", "", "-dwvw16"},
    };
    native_ = new std::vector<Fixture>;
    for (const auto& encoding : encodings) {
      std::string name = encoding.compression;
      if (name.back() == ' ') name.pop_back();
      const std::string path = dir_->path() + "/" + name + ".aifc";
      bellwort_test::WriteEncoded(encoding, path, 0.5);
      native_->push_back({name, path});
    }
    // MACE, which no tool here writes: the reference files of its test.
    for (const char* name : {"mace3-stereo", "mace6-stereo"}) {
      native_->push_back(
          {name, tool_paths::SourceDir() + "/tests/support/fixtures/" + name + ".aifc"});
    }
    g722_ = new std::string(dir_->Write(
        "g722.aifc",
        aiff_test::SimpleFile(1, 16, 16000, aiff_test::RandomBytes(4000, 9), "G722", 8000)));
  }
  static void TearDownTestSuite() {
    delete native_;
    delete g722_;
    delete dir_;
  }
  void SetUp() override { ASSERT_PLUGIN_LOADED(); }

  // Every request a host makes of an opened file; the first answer of open
  // and info that is not 0, or 0.
  static int32_t Import(const std::string& path) {
    sonolith_host::ImportedFile file(*plugin_fixture::LoadedPlugin(), path);
    const int32_t opened = file.Open();
    sonolith_host::ImportedFile::Info info;
    const int32_t described = file.GetInfo(info);
    if (opened != 0) return opened;
    if (described != 0) return described;
    std::vector<std::vector<float>> planes(static_cast<size_t>(info.channels),
                                           std::vector<float>(4096));
    std::vector<float*> buffers;
    for (auto& plane : planes) buffers.push_back(plane.data());
    EXPECT_EQ(file.ReadAudio(info.duration / 2, 4096, buffers.data()), 0) << path;
    EXPECT_EQ(file.ReadNextAudio(0, 4096, buffers.data()), 0) << path;
    std::vector<int32_t> labels;
    file.GetChannelLayout(labels);
    std::string text;
    file.GetAnalysis(text);
    return 0;
  }

  static inline aiff_test::TempDir* dir_ = nullptr;
  static inline std::vector<Fixture>* native_ = nullptr;
  static inline std::string* g722_ = nullptr;
};

// One case, so that its steps run in this order in one process.
TEST_F(LazyFfmpeg, OnlyTheFirstFileThatNeedsFfmpegLoadsIt) {
  ASSERT_FALSE(FfmpegMapped()) << "loading the plug-in mapped FFmpeg";
  for (const auto& configuration : sonolith_host::kReaderConfigurations) {
    sonolith_host::ChooseConfiguration(configuration.id);
    for (const Fixture& fixture : *native_) {
      SCOPED_TRACE(std::string(configuration.name) + ", " + fixture.name);
      const int32_t answer = Import(fixture.path);
      // The file-model reader turns compressed files away at open, before
      // any other reader.
      if (configuration.id != Configuration::FileModel || fixture.name == "twos" ||
          fixture.name == "fl32") {
        EXPECT_EQ(answer, 0);
      }
      EXPECT_FALSE(FfmpegMapped());
    }
  }
  sonolith_host::ChooseConfiguration(Configuration::Default);
  EXPECT_EQ(Import(*g722_), 0);
  EXPECT_TRUE(FfmpegMapped());
}

// Without FFmpeg only the file that needs it is refused, with a code that says
// its compression cannot be handled, and one report names the library.
TEST_F(LazyFfmpeg, WithoutFfmpegOnlyItsFilesAreRefused) {
  qelcore::settings::ClearAssertReports();
  for (const Configuration id : {Configuration::Default, Configuration::Decoder}) {
    sonolith_host::ChooseConfiguration(id);
    SCOPED_TRACE(sonolith_host::ConfigurationOf(id).name);
    EXPECT_EQ(Import(*g722_), kUnhandledCompression);
    for (const Fixture& fixture : *native_) EXPECT_EQ(Import(fixture.path), 0) << fixture.name;
    EXPECT_EQ(Import(*g722_), kUnhandledCompression);
  }
  const std::vector<std::string> reports = qelcore::settings::AssertReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("libavutil.so."), std::string::npos) << reports[0];
}

}  // namespace
