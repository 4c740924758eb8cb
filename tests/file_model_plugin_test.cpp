// The second reader through xImportEntry: its place in the reader chain, and
// the layout and description requests that only it answers in-process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hostsdk/import_sdk.h"
#include "plugin_client.h"
#include "qelcore/settings.h"
#include "support/aiff_writer.h"
#include "support/plugin_fixture.h"

namespace {

using plugin_fixture::LoadedPlugin;

// Setting this debug entry to "true" takes the legacy reader out of the chain, so a test reaches
// the reader behind it.
constexpr char kDisableLegacyKey[] = "Sonolith.DisableLegacyAIFFParser";

class FileModelPlugin : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_PLUGIN_LOADED();
    plugin_ = LoadedPlugin();
  }
  // The entry would outlast the test that set it, and LegacyRejectsIn32AndTheFileModelServesIt
  // needs the default keys, so it is removed after each test, even a failed one.
  void TearDown() override { qelcore::settings::RemoveDebugEntry(kDisableLegacyKey); }
  sonolith_host::Plugin* plugin_ = nullptr;
  aiff_test::TempDir dir_;
};

TEST_F(FileModelPlugin, MissingPathEndsTheChain) {
  qelcore::settings::SetDebugEntry(kDisableLegacyKey, "true");
  sonolith_host::ImportedFile file(*plugin_, dir_.path() + "/missing.aif");
  EXPECT_EQ(file.Open(), static_cast<int32_t>(HostResult::FileNotFound));
}

TEST_F(FileModelPlugin, LegacyRejectsIn32AndTheFileModelServesIt) {
  // Default keys: the legacy reader refuses "in32", the info request moves on
  // to this reader, and the reads that follow go to it.
  aiff_test::Bytes samples;
  // Interleaved stereo: left gets words 0 and 2, right gets words 1 and 3, which makes two frames.
  for (uint32_t v : {0x7FFFFFFFu, 0x80000000u, 0x00000001u, 0xFFFFFFFFu})
    aiff_test::PutBE32(samples, v);
  const std::string path =
      dir_.Write("in32.aifc", aiff_test::SimpleFile(2, 32, 48000, samples, "in32"));
  sonolith_host::ImportedFile file(*plugin_, path);
  ASSERT_EQ(file.Open(), 0);
  sonolith_host::ImportedFile::Info info;
  ASSERT_EQ(file.GetInfo(info), 0);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.duration, 2);
  EXPECT_EQ(info.sampleType, static_cast<int32_t>(HostSampleType::Int32BE));
  // One frame longer than the file and prefilled with 9, so the final 0.0f shows that the read
  // zeroes what lies past the end.
  std::vector<float> left(3, 9.0f), right(3, 9.0f);
  float* buffers[] = {left.data(), right.data()};
  ASSERT_EQ(file.ReadAudio(0, 3, buffers), 0);
  // Samples are divided by 2^31. 0x7FFFFFFF needs 31 significant bits and a float holds 24, so it
  // rounds up to exactly 1.0f.
  EXPECT_EQ(left, (std::vector<float>{1.0f, 0x1p-31f, 0.0f}));
  EXPECT_EQ(right, (std::vector<float>{-1.0f, -0x1p-31f, 0.0f}));
  std::string text;
  EXPECT_EQ(file.GetAnalysis(text), 0);
  EXPECT_EQ(text, "Audio IFF 32-bit Integer (Big-Endian)\nStereo (L, R)");
}

TEST_F(FileModelPlugin, ChanBitmapLayoutAndDescription) {
  qelcore::settings::SetDebugEntry(kDisableLegacyKey, "true");
  aiff_test::Comm comm;
  comm.channels = 6;
  comm.frames = 1;
  aiff_test::FileBuilder b;
  b.Add("COMM", aiff_test::CommData(comm, false));
  // 0x3F sets the six lowest bits, one for each channel in COMM.
  b.Add("CHAN", aiff_test::ChanData(0x10000, 0x3F, {}));
  // One frame of six 16-bit samples is 12 bytes.
  b.Add("SSND", aiff_test::SsndData(aiff_test::Bytes(12, 0)));
  sonolith_host::ImportedFile file(*plugin_, dir_.Write("51.aif", b.Build()));
  ASSERT_EQ(file.Open(), 0);
  sonolith_host::ImportedFile::Info info;
  ASSERT_EQ(file.GetInfo(info), 0);
  std::vector<int32_t> labels;
  ASSERT_EQ(file.GetChannelLayout(labels), 0);
  // The list may run past the six channels, but a shorter one would make begin() + 6 below
  // invalid.
  ASSERT_GE(labels.size(), 6u);
  EXPECT_EQ(std::vector<int32_t>(labels.begin(), labels.begin() + 6),
            (std::vector<int32_t>{100, 101, 102, 103, 104, 105}));
  std::string text;
  ASSERT_EQ(file.GetAnalysis(text), 0);
  EXPECT_EQ(text, "Audio IFF 16-bit Integer (Big-Endian)\n5.1 (L, R, C, LFE, Ls, Rs)");
  // A limit of 12 gives 11 characters: it counts one place more than the text returned.
  ASSERT_EQ(file.GetAnalysis(text, 12), 0);
  EXPECT_EQ(text, "Audio IFF 1");
}

}  // namespace
