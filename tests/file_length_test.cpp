// A file's length through the whole plug-in: in every reader configuration a
// file reports the whole frames that its sound data holds, whatever its COMM
// chunk states, and delivers the same samples. The files are crafted to put
// the header's sizes and counts at odds with the data: the counts a writer
// leaves when it is stopped before it rewrites its header, chunks in an odd
// order, sizes that end the data early or late, and the wrapped sizes of a
// file past 4 GiB. A codec of units that each decode to the same number of
// frames reports its length as its writer meant it: COMM's count, where it
// falls inside the last unit, cuts that unit's padding.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/plugin_client.h"
#include "host/reader_configurations.h"
#include "support/aiff_writer.h"
#include "support/decoder_oracle.h"
#include "support/peer_oracle.h"
#include "support/plugin_fixture.h"
#include "support/tool_paths.h"

namespace {

using aiff_test::Bytes;
using peer_oracle::SndfileDecode;

using Config = sonolith_host::Configuration;
constexpr Config kConfigs[] = {Config::Default, Config::FileModel, Config::Decoder};

const char* Name(Config c) { return sonolith_host::ConfigurationName(c); }

// Chooses the first reader the way a user does, through the debug keys.
void Choose(Config c) { sonolith_host::ChooseConfiguration(c); }

class FileLength : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_PLUGIN_LOADED(); }
  void TearDown() override { Choose(Config::Default); }
  static sonolith_host::Plugin& Plugin() { return *plugin_fixture::LoadedPlugin(); }
};

// The floats of 16-bit big-endian stored frames.
SndfileDecode Int16Frames(const Bytes& stored, int channels, int64_t frames) {
  std::vector<float> interleaved;
  for (int64_t i = 0; i < frames * channels; ++i) {
    const auto value = static_cast<int16_t>(stored[2 * i] << 8 | stored[2 * i + 1]);
    interleaved.push_back(static_cast<float>(value) * 0.000030517578125f);
  }
  return peer_oracle::FromInterleaved(std::move(interleaved), channels);
}

struct Read {
  int32_t result = -1;
  std::vector<std::vector<float>> planes;
};

// Reads count frames from position into buffers prefilled with a marker.
Read ReadAt(sonolith_host::ImportedFile& file, int channels, int64_t position, uint32_t count) {
  Read read;
  read.planes.assign(static_cast<size_t>(channels), std::vector<float>(count, -7.5f));
  std::vector<float*> pointers;
  for (auto& plane : read.planes) pointers.push_back(plane.data());
  read.result = file.ReadAudio(position, count, pointers.data());
  return read;
}

// Checks one configuration's view of path: the info request answers with the
// frame count of want, a read of the whole file and some frames past it
// delivers want's floats and then silence, and reads at the last frames do
// too.
void ExpectLength(sonolith_host::Plugin& plugin, const std::string& path, const SndfileDecode& want,
                  int64_t firstFrame = 0) {
  sonolith_host::ImportedFile file(plugin, path);
  file.Open();
  sonolith_host::ImportedFile::Info info;
  ASSERT_EQ(file.GetInfo(info), 0);
  EXPECT_EQ(info.channels, want.channels);
  ASSERT_EQ(info.duration, firstFrame + want.frames);
  constexpr uint32_t kPast = 7;
  const Read whole =
      ReadAt(file, want.channels, firstFrame, static_cast<uint32_t>(want.frames) + kPast);
  EXPECT_EQ(whole.result, 0);
  EXPECT_TRUE(peer_oracle::SameFloats(want, 0, want.frames + kPast, whole.planes));
  if (want.frames >= 3) {
    const Read last = ReadAt(file, want.channels, firstFrame + want.frames - 3, 3);
    EXPECT_EQ(last.result, 0);
    EXPECT_TRUE(peer_oracle::SameFloats(want, want.frames - 3, 3, last.planes));
  }
}

struct Case {
  std::string name;
  Bytes file;
  SndfileDecode want;
};

// Stereo 16-bit: 100 frames of sample data in every case.
constexpr int kChannels = 2;
constexpr int64_t kFrames = 100;

aiff_test::Comm StereoComm(uint32_t frames, const std::string& compression = "") {
  aiff_test::Comm comm;
  comm.channels = kChannels;
  comm.bits = 16;
  comm.frames = frames;
  comm.compression = compression;
  return comm;
}

void SetFormSize(Bytes& file, uint32_t size) {
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
}

std::vector<Case> CraftedFiles() {
  const Bytes samples = aiff_test::RandomBytes(kFrames * kChannels * 2, 9);
  const SndfileDecode all = Int16Frames(samples, kChannels, kFrames);
  std::vector<Case> cases;
  auto plain = [&](uint32_t commFrames) {
    aiff_test::FileBuilder b;
    b.Add("COMM", aiff_test::CommData(StereoComm(commFrames), false))
        .Add("SSND", aiff_test::SsndData(samples));
    return b;
  };
  cases.push_back({"COMM below the data", plain(60).Build(), all});
  {
    aiff_test::FileBuilder b = plain(1000);
    b.Add("ANNO", Bytes(400, 0x7F));  // never read as samples
    cases.push_back({"COMM above the data, a chunk after it", b.Build(), all});
  }
  cases.push_back({"COMM of 0 frames with data", plain(0).Build(), all});
  {
    aiff_test::FileBuilder b;
    b.Add("SSND", aiff_test::SsndData(samples))
        .Add("COMM", aiff_test::CommData(StereoComm(99), false));
    cases.push_back({"SSND before COMM", b.Build(), all});
  }
  {
    aiff_test::FileBuilder b;
    b.formType = "AIFC";
    b.Add("FVER", Bytes{0xA2, 0x80, 0x51, 0x40}).Add("SSND", aiff_test::SsndData(samples));
    b.Add("COMM", aiff_test::CommData(StereoComm(99, "NONE"), true));
    cases.push_back({"SSND before COMM, AIFF-C", b.Build(), all});
  }
  {
    // The data offset lies past the end of the file: no frame at all.
    aiff_test::FileBuilder b = plain(kFrames);
    b.chunks.back().data[1] = 0x01;  // offset 65536
    cases.push_back({"data offset past the end", b.Build(), Int16Frames({}, kChannels, 0)});
  }
  {
    aiff_test::FileBuilder b;
    b.Add("COMM", aiff_test::CommData(StereoComm(0), false)).Add("SSND", aiff_test::SsndData({}));
    cases.push_back({"no frames", b.Build(), Int16Frames({}, kChannels, 0)});
  }
  {
    // The FORM ends after 60 frames; the rest of the sound chunk and a
    // chunk after it lie outside it.
    aiff_test::FileBuilder b = plain(kFrames);
    b.Add("ANNO", Bytes(40, 'a'));
    Bytes file = b.Build();
    SetFormSize(file, 4 + 26 + 16 + 60 * 4 - 8 + 8);
    cases.push_back({"FORM ending inside the file", file, Int16Frames(samples, kChannels, 60)});
  }
  {
    // The last chunk's data ends with an odd byte and the file with it (no
    // pad byte): the partial frame does not count.
    Bytes odd = samples;
    odd.push_back(0x42);
    aiff_test::FileBuilder b;
    b.Add("COMM", aiff_test::CommData(StereoComm(kFrames + 1), false))
        .Add("SSND", aiff_test::SsndData(odd));
    Bytes file = b.Build();
    file.pop_back();
    cases.push_back({"an odd final byte", file, all});
  }
  {
    // A header never rewritten, as a streaming writer leaves it: FORM size 0,
    // COMM's count 0, sound chunk size 0; the data runs to the end.
    aiff_test::FileBuilder b = plain(0);
    b.formSizeOverride = 0;
    b.chunks.back().sizeOverride = 0;
    cases.push_back({"header never rewritten", b.Build(), all});
  }
  return cases;
}

TEST_F(FileLength, EveryReaderReportsTheFramesTheDataHolds) {
  for (const Case& c : CraftedFiles()) {
    const std::string path = aiff_test::WriteNumbered("length", c.file);
    for (Config config : kConfigs) {
      SCOPED_TRACE(c.name + ", " + Name(config));
      Choose(config);
      ExpectLength(Plugin(), path, c.want);
    }
  }
}

// The file with COMM's frame count set to frames.
Bytes WithCommFrames(Bytes file, uint32_t frames) {
  const std::string all(file.begin(), file.end());
  const size_t comm = all.find("COMM");
  if (comm == std::string::npos) return file;
  for (int i = 0; i < 4; ++i) file[comm + 10 + i] = static_cast<uint8_t>(frames >> (24 - 8 * i));
  return file;
}

// Files of the unit codecs as their writers leave them, and with COMM's count
// changed to the other writers' reading: libsndfile (and Audacity through it)
// stores GSM 6.10's frames, other writers and libsndfile for IMA 4:1 the
// units. The decoder reader serves them in both configurations that reach
// it; the file-model reader turns compressed files away.
TEST_F(FileLength, UnitCodecsReportTheFramesTheirWriterMeant) {
  struct Case {
    std::string name;
    std::string path;
    int64_t frames;
    int channels = 1;
  };
  aiff_test::TempDir dir;
  std::vector<Case> cases;
  auto write = [&](const std::string& name, const bellwort_test::Encoding& encoding,
                   double seconds) {
    const std::string path = dir.path() + "/" + name + ".aifc";
    bellwort_test::WriteEncoded(encoding, path, seconds);
    return path;
  };
  auto variant = [&](const std::string& from, const std::string& name, uint32_t commFrames) {
    return dir.Write(name + ".aifc", WithCommFrames(aiff_test::ReadFileBytes(from), commFrames));
  };
  const bellwort_test::Encoding gsm{"GSM ", 1, 8000, "", "", "-gsm610"};
  // 441 frames: three units of 160, the last one 39 frames short.
  const std::string gsm441 = write("gsm-441", gsm, 441.0 / 8000);
  cases.push_back({"libsndfile GSM, 441 frames in 3 units", gsm441, 441});
  cases.push_back({"the same, COMM counting the units", variant(gsm441, "gsm-units", 3), 480});
  cases.push_back({"the same, COMM of 0", variant(gsm441, "gsm-0", 0), 480});
  cases.push_back({"the same, COMM past the data", variant(gsm441, "gsm-past", 481), 480});
  cases.push_back({"the same, COMM before the last unit", variant(gsm441, "gsm-short", 320), 480});
  const std::string gsm100 = write("gsm-100", gsm, 100.0 / 8000);
  cases.push_back({"libsndfile GSM, 100 frames in 1 unit", gsm100, 100});
  cases.push_back({"the same, COMM of 1: one unit", variant(gsm100, "gsm-one", 1), 160});
  cases.push_back({"libsndfile IMA 4:1, 441 frames in 7 units",
                   write("ima-sndfile", {"ima4", 1, 8000, "", "", "-ima-adpcm"}, 441.0 / 8000),
                   448});
  cases.push_back({"FFmpeg IMA 4:1, 441 frames in 7 units",
                   write("ima-ffmpeg", {"ima4", 2, 8000, "adpcm_ima_qt", "", ""}, 441.0 / 8000),
                   448, 2});
  cases.push_back({"MACE 3:1, COMM counting its 736 units",
                   tool_paths::SourceDir() + "/tests/support/fixtures/mace3-stereo.aifc", 4416, 2});
  for (const Case& c : cases) {
    // The ffmpeg command decodes every unit; the file's frames are its first.
    const std::vector<float> all = bellwort_test::FfmpegDecode(c.path);
    const int channels = c.channels;
    ASSERT_GE(static_cast<int64_t>(all.size()), c.frames * channels) << c.name;
    const SndfileDecode want = peer_oracle::FromInterleaved(
        std::vector<float>(all.begin(), all.begin() + c.frames * channels), channels);
    for (Config config : {Config::Default, Config::Decoder}) {
      SCOPED_TRACE(c.name + ", " + Name(config));
      Choose(config);
      ExpectLength(Plugin(), c.path, want);
    }
  }
}

// A file that holds no frame answers as an empty file does in each
// configuration, whatever its header claims: a read at its end delivers
// silence, one past it answers as it does for an empty file.
TEST_F(FileLength, NoDataAnswersLikeAnEmptyFile) {
  const std::vector<Case> cases = CraftedFiles();
  const std::string empty = aiff_test::WriteNumbered("length", cases[6].file);
  const std::string noData = aiff_test::WriteNumbered("length", cases[5].file);
  for (Config config : kConfigs) {
    SCOPED_TRACE(Name(config));
    Choose(config);
    std::vector<int32_t> answers[2];
    for (int k = 0; k < 2; ++k) {
      sonolith_host::ImportedFile file(Plugin(), k == 0 ? empty : noData);
      file.Open();
      sonolith_host::ImportedFile::Info info;
      answers[k].push_back(file.GetInfo(info));
      answers[k].push_back(static_cast<int32_t>(info.duration));
      for (int64_t position : {0, 1, 50})
        answers[k].push_back(ReadAt(file, kChannels, position, 10).result);
    }
    EXPECT_EQ(answers[1], answers[0]);
  }
}

// A file that loses its sound data after the info request is no longer the
// file described: no read answers success, and none writes into the host's
// buffers, not even for the frames the file still holds.
TEST_F(FileLength, DataLostAfterOpenIsAnErrorNotSilence) {
  const Bytes samples = aiff_test::RandomBytes(kFrames * kChannels * 2, 5);
  aiff_test::FileBuilder b;
  b.Add("COMM", aiff_test::CommData(StereoComm(kFrames), false))
      .Add("SSND", aiff_test::SsndData(samples));
  const Bytes file = b.Build();
  const SndfileDecode all = Int16Frames(samples, kChannels, kFrames);
  for (Config config : kConfigs) {
    SCOPED_TRACE(Name(config));
    Choose(config);
    const std::string path = aiff_test::WriteNumbered("lost", file);
    sonolith_host::ImportedFile opened(Plugin(), path);
    opened.Open();
    sonolith_host::ImportedFile::Info info;
    ASSERT_EQ(opened.GetInfo(info), 0);
    ASSERT_EQ(info.duration, kFrames);
    // Half the frames go.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(file.size() - kFrames * 2)), 0);
    (void)all;
    for (int64_t position : {int64_t{0}, kFrames / 2, kFrames - 1}) {
      const uint32_t count = static_cast<uint32_t>(kFrames - position);
      const Read read = ReadAt(opened, kChannels, position, count);
      EXPECT_NE(read.result, 0) << "a read from frame " << position << " to the end";
      for (const auto& plane : read.planes) EXPECT_EQ(plane, std::vector<float>(count, -7.5f));
    }
  }
}

// FFmpeg writing AIFF to a pipe cannot go back to its header: the FORM and
// sound chunk sizes and COMM's count stay 0. The data runs to the end of the
// file, as libsndfile reads it.
TEST_F(FileLength, FfmpegAiffWrittenToAPipe) {
  const std::string path = aiff_test::SharedDir().path() + "/piped.aiff";
  ASSERT_TRUE(peer_oracle::RunQuietly(
      "(ffmpeg -nostdin -v error -f lavfi -i 'sine=f=440:r=44100:d=1' -ac 2 "
      "-c:a pcm_s16be -f aiff - | cat > '" +
      path + "')"));
  SndfileDecode reference;
  ASSERT_TRUE(peer_oracle::DecodeWithLibsndfile(path, reference));
  ASSERT_EQ(reference.frames, 44100);
  for (Config config : kConfigs) {
    SCOPED_TRACE(Name(config));
    Choose(config);
    ExpectLength(Plugin(), path, reference);
  }
}

// A 16-bit stereo file of a little over 4 GiB of sound data, sparse: a hole,
// then the last 1000 frames. Its writer let the FORM and SSND sizes wrap at
// 2^32; COMM's count is the true one. Every reader reports the whole file and
// reads its last frames exactly.
TEST_F(FileLength, WrappedSizesPast4GiB) {
  constexpr int64_t kTailFrames = 1000;
  constexpr int64_t kTotalFrames = (int64_t{1} << 30) + kTailFrames;  // 4 GiB + 4000 bytes of data
  const Bytes tail = aiff_test::RandomBytes(kTailFrames * 4, 12);
  aiff_test::FileBuilder b;
  b.Add("COMM", aiff_test::CommData(StereoComm(static_cast<uint32_t>(kTotalFrames)), false));
  b.Add("SSND", aiff_test::SsndData({}));
  const Bytes header = b.Build();  // FORM 12 + COMM 26 + SSND header 16
  const int64_t dataStart = static_cast<int64_t>(header.size());
  const int64_t fileSize = dataStart + kTotalFrames * 4;
  Bytes wrapped = header;
  SetFormSize(wrapped, static_cast<uint32_t>(fileSize - 8));
  const uint32_t ssndSize = static_cast<uint32_t>(fileSize - (12 + 26) - 8);
  for (int i = 0; i < 4; ++i)
    wrapped[12 + 26 + 4 + i] = static_cast<uint8_t>(ssndSize >> (24 - 8 * i));
  const std::string path = aiff_test::SharedDir().Write("wrapped.aiff", wrapped);
  {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), fileSize - static_cast<int64_t>(tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  const SndfileDecode last = Int16Frames(tail, kChannels, kTailFrames);
  for (Config config : kConfigs) {
    SCOPED_TRACE(Name(config));
    Choose(config);
    ExpectLength(Plugin(), path, last, kTotalFrames - kTailFrames);
  }
}

}  // namespace
