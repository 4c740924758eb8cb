// Containers at their limits, through the whole plug-in in each reader
// configuration: a file cut short, sample rates that describe no sound, a
// file of very many chunks and multi-gigabyte sparse files. Every file is
// built here, the large ones sparse (ftruncate), and removed at exit.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/plugin_client.h"
#include "host/reader_configurations.h"
#include "qelcore/settings.h"
#include "support/aiff_writer.h"
#include "support/peer_oracle.h"
#include "support/plugin_fixture.h"

namespace {

using aiff_test::Bytes;

using Config = sonolith_host::Configuration;
constexpr Config kConfigs[] = {Config::Default, Config::FileModel, Config::Decoder};

const char* Name(Config c) { return sonolith_host::ConfigurationName(c); }

// Chooses the first reader the way a user does, through the debug keys.
void Choose(Config c) { sonolith_host::ChooseConfiguration(c); }

class ContainerLimits : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_PLUGIN_LOADED(); }
  void TearDown() override { Choose(Config::Default); }
  static sonolith_host::Plugin& Plugin() { return *plugin_fixture::LoadedPlugin(); }
};

// Reads frames [0, frames + extra) in one request into planar buffers.
std::vector<std::vector<float>> ReadAll(sonolith_host::ImportedFile& file, int channels,
                                        int64_t frames, int32_t& result, uint32_t extra = 100) {
  std::vector<std::vector<float>> out(
      static_cast<size_t>(channels),
      std::vector<float>(static_cast<size_t>(frames) + extra, -7.5f));
  std::vector<float*> pointers;
  for (auto& channel : out) pointers.push_back(channel.data());
  result = file.ReadAudio(0, static_cast<uint32_t>(frames) + extra, pointers.data());
  return out;
}

// A 2 s stereo sox file truncated to half its length: every reader reports
// the whole frames that are left and delivers them, then silence.
TEST_F(ContainerLimits, FileCutShortImportsWholeWithItsTrueLength) {
  const std::string whole = aiff_test::SharedDir().path() + "/sox-whole.aiff";
  ASSERT_TRUE(peer_oracle::RunQuietly("sox -n -r 44100 -c 2 -b 16 '" + whole +
                                      "' synth 2 sine 440 sine 660 gain -3"));
  peer_oracle::SndfileDecode reference;
  ASSERT_TRUE(peer_oracle::DecodeWithLibsndfile(whole, reference));
  ASSERT_EQ(reference.frames, 88200);
  const std::string cut = aiff_test::SharedDir().path() + "/sox-cut.aiff";
  ASSERT_TRUE(peer_oracle::RunQuietly("cp '" + whole + "' '" + cut + "'"));
  const int64_t wholeSize = static_cast<int64_t>(std::filesystem::file_size(whole));
  ASSERT_GT(wholeSize, 0);
  ASSERT_EQ(::truncate(cut.c_str(), static_cast<off_t>(wholeSize / 2)), 0);
  // sox puts the sound data last, so the file ends inside it.
  const int64_t dataStart = wholeSize - 88200 * 4;
  const int64_t left = (wholeSize / 2 - dataStart) / 4;
  peer_oracle::SndfileDecode truncated = reference;
  truncated.frames = left;
  truncated.interleaved.resize(static_cast<size_t>(left) * 2);
  for (Config config : kConfigs) {
    SCOPED_TRACE(Name(config));
    Choose(config);
    sonolith_host::ImportedFile file(Plugin(), cut);
    file.Open();
    sonolith_host::ImportedFile::Info info;
    ASSERT_EQ(file.GetInfo(info), 0);
    EXPECT_EQ(info.duration, left);
    int32_t result = -1;
    const auto out = ReadAll(file, 2, left, result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(peer_oracle::SameFloats(truncated, 0, left + 100, out))
        << "the frames, then silence";
  }
}

// Rates that describe no sound are refused in every configuration, so no host
// is ever given a negative, infinite or not-a-number rate; a small positive
// rate is still a rate.
TEST_F(ContainerLimits, ImpossibleSampleRatesAreRefused) {
  struct Case {
    const char* name;
    Bytes rate;
  };
  const Case impossible[] = {
      {"-44100", {0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
      {"+inf", {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"beyond single precision", {0x7F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"-inf", {0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"NaN", {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}},
      {"zero mantissa, largest exponent", {0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"0", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : impossible) {
    aiff_test::Comm comm;
    comm.frames = 10;
    comm.rateBytes = c.rate;
    aiff_test::FileBuilder b;
    b.Add("COMM", aiff_test::CommData(comm, false)).Add("SSND", aiff_test::SsndData(Bytes(40, 1)));
    const std::string path = aiff_test::WriteNumbered("rate", b.Build());
    for (Config config : kConfigs) {
      SCOPED_TRACE(std::string(c.name) + ", " + Name(config));
      Choose(config);
      sonolith_host::ImportedFile file(Plugin(), path);
      file.Open();
      sonolith_host::ImportedFile::Info info;
      EXPECT_NE(file.GetInfo(info), 0) << "answered with rate " << info.sampleRate;
    }
  }
  // 2^-7 Hz: valid for the in-process readers (the decoder keeps whole hertz).
  aiff_test::Comm slow;
  slow.frames = 10;
  slow.rateBytes = Bytes{0x3F, 0xF8, 0x80, 0, 0, 0, 0, 0, 0, 0};
  aiff_test::FileBuilder b;
  b.Add("COMM", aiff_test::CommData(slow, false)).Add("SSND", aiff_test::SsndData(Bytes(40, 1)));
  const std::string path = aiff_test::WriteNumbered("rate", b.Build());
  for (Config config : {Config::Default, Config::FileModel}) {
    SCOPED_TRACE(Name(config));
    Choose(config);
    sonolith_host::ImportedFile file(Plugin(), path);
    file.Open();
    sonolith_host::ImportedFile::Info info;
    ASSERT_EQ(file.GetInfo(info), 0);
    EXPECT_EQ(info.sampleRate, 0.0078125f);
  }
}

// Writes a file that starts with bytes and is then extended, as a hole, to
// length bytes.
std::string WriteSparse(const std::string& name, const Bytes& bytes, off_t length) {
  const std::string path = aiff_test::SharedDir().Write(name, bytes);
  if (::truncate(path.c_str(), length) != 0) return "";
  return path;
}

// COMM, SSND and then very many empty chunks, with a CHAN at the very end:
// every reader opens the file, and the readers that read CHAN find it behind
// all the others.
TEST_F(ContainerLimits, ManyEmptyChunksAreWalked) {
  constexpr uint32_t kEmptyChunks = 1'000'000;
  const Bytes samples = aiff_test::RandomBytes(6 * 2 * 50, 3);
  aiff_test::Comm comm;
  comm.channels = 6;
  comm.frames = 50;
  aiff_test::FileBuilder b;
  b.Add("COMM", aiff_test::CommData(comm, false)).Add("SSND", aiff_test::SsndData(samples));
  Bytes file = b.Build();
  const Bytes empty = {'F', 'L', 'L', 'R', 0, 0, 0, 0};
  file.reserve(file.size() + kEmptyChunks * empty.size() + 64);
  for (uint32_t i = 0; i < kEmptyChunks; ++i) file.insert(file.end(), empty.begin(), empty.end());
  const Bytes chan = aiff_test::ChanData(0x10000, 0x3F, {});  // L R C LFE Ls Rs by bitmap
  aiff_test::PutId(file, "CHAN");
  aiff_test::PutBE32(file, static_cast<uint32_t>(chan.size()));
  file.insert(file.end(), chan.begin(), chan.end());
  const uint32_t formSize = static_cast<uint32_t>(file.size() - 8);
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(formSize >> (24 - 8 * i));
  const std::string path = aiff_test::SharedDir().Write("many.aiff", file);
  for (Config config : kConfigs) {
    SCOPED_TRACE(Name(config));
    Choose(config);
    sonolith_host::ImportedFile opened(Plugin(), path);
    opened.Open();
    sonolith_host::ImportedFile::Info info;
    ASSERT_EQ(opened.GetInfo(info), 0);
    EXPECT_EQ(info.duration, 50);
    if (config == Config::Default) continue;  // the legacy reader gives no layout
    std::vector<int32_t> labels;
    ASSERT_EQ(opened.GetChannelLayout(labels), 0);
    ASSERT_GE(labels.size(), 6u);
    EXPECT_EQ(std::vector<int32_t>(labels.begin(), labels.begin() + 6),
              (std::vector<int32_t>{100, 101, 102, 103, 104, 105}));
  }
}

// 5 GiB sparse files whose header is honest: COMM, then SSND, then a hole to
// the end. A FORM size of 0 stands for the rest of the file; 0xFFFFFFF8 makes
// the FORM end at 4 GiB. Every reader answers at once (a walk that stepped
// through the hole would take minutes), with the frames the SSND holds.
TEST_F(ContainerLimits, MultiGigabyteSparseFilesOpen) {
  const Bytes samples = aiff_test::RandomBytes(2 * 2 * 1000, 4);
  for (uint32_t formSize : {0u, 0xFFFFFFF8u}) {
    aiff_test::Comm comm;
    comm.frames = 1000;
    aiff_test::FileBuilder b;
    b.formSizeOverride = formSize;
    b.Add("COMM", aiff_test::CommData(comm, false));
    b.Add("SSND", aiff_test::SsndData(samples));
    const std::string path =
        WriteSparse("sparse-" + std::to_string(formSize) + ".aiff", b.Build(), off_t{5} << 30);
    ASSERT_FALSE(path.empty());
    for (Config config : kConfigs) {
      SCOPED_TRACE(std::to_string(formSize) + ", " + Name(config));
      Choose(config);
      sonolith_host::ImportedFile file(Plugin(), path);
      file.Open();
      sonolith_host::ImportedFile::Info info;
      ASSERT_EQ(file.GetInfo(info), 0);
      EXPECT_EQ(info.duration, 1000);
      EXPECT_EQ(info.channels, 2);
    }
  }
}

}  // namespace
