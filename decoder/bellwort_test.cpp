#include "bellwort/bellwort.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/decoding_stream.h"
#include "decoder/test_hooks.h"
#include "support/decoder_oracle.h"
#include "qelcore/debug_log.h"
#include "qelcore/qelcore.h"
#include "support/aiff_writer.h"
#include "support/tool_paths.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// FFmpeg's notes about the files cut short on purpose would only be noise.
const bool kQuiet = (av_log_set_level(AV_LOG_FATAL), true);

using aiff_test::Bytes;
using bellwort_test::Bits;
using bellwort_test::FirstMismatch;
using bellwort_test::OracleFile;
using Sonolith::decoder::test_hooks::CostsOf;

constexpr uint8_t kMarker = 0xA5;

// A packed record field as a plain value (gtest binds references to its arguments).
template <typename T>
T Value(T value) {
  return value;
}

qelcore::WString Wide(const std::string& utf8) { return qelcore::utility::UTF8to16(utf8); }

// Reads frames [position, position + size) of every channel through the
// decoder; buffers start as a marker pattern so unwritten floats show.
HostResult Read(Bellwort::Decoder& decoder, int channels, int64_t position, uint32_t size,
                std::vector<std::vector<float>>& out) {
  out.assign(static_cast<size_t>(channels), std::vector<float>(size, -7.5f));
  std::vector<float*> pointers;
  for (auto& channel : out) pointers.push_back(channel.data());
  imImportAudioRec7 record{};
  record.position = position;
  record.size = size;
  record.buffers = pointers.data();
  return decoder.ReadAudio(&record);
}

// The compressed files, written once for all tests: each encoding whole and
// cut short 13 bytes inside its last codec block.
class CompressedFiles : public bellwort_test::OracleFilesSuite<CompressedFiles> {
 protected:
  static void SetUpTestSuite() { WriteFiles("file", 2.5, 13); }
};

TEST_F(CompressedFiles, InfoReportsTheFramesTheFfmpegCommandDelivers) {
  for (const OracleFile& file : *files_) {
    SCOPED_TRACE(file.path + " (" + file.encoding.compression + ")");
    ASSERT_GT(file.Frames(), 1000);
    Bellwort::Decoder decoder;
    imFileInfoRec8 info;
    std::memset(&info, kMarker, sizeof info);
    qelcore::WString path = Wide(file.path);
    ASSERT_EQ(decoder.Open(path, &info), HostResult::Ok);
    EXPECT_EQ(Value(info.hasAudio), 1);
    EXPECT_EQ(Value(info.channels), file.encoding.channels);
    EXPECT_EQ(Value(info.sampleRate), static_cast<float>(file.encoding.rate));
    int32_t expectedType = file.encoding.compression == "twos"
                               ? static_cast<int32_t>(HostSampleType::Int16BE)
                               : static_cast<int32_t>(HostSampleType::Other);
    EXPECT_EQ(Value(info.sampleType), expectedType);
    EXPECT_EQ(Value(info.duration), file.Frames());
    // The path field holds the path and its terminating zero; every byte that
    // no field owns keeps the marker.
    std::vector<char16_t> field(path.size() + 1);
    std::memcpy(field.data(),
                reinterpret_cast<const unsigned char*>(&info) + offsetof(imFileInfoRec8, path),
                field.size() * sizeof(char16_t));
    EXPECT_EQ(std::u16string(field.data()), std::u16string(path.begin(), path.end()));
    const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
    auto owned = [&](size_t i) {
      return i == 1 || (i >= 174 && i < 194) ||
             (i >= offsetof(imFileInfoRec8, path) &&
              i < offsetof(imFileInfoRec8, path) + field.size() * sizeof(char16_t));
    };
    size_t touched = 0;
    for (size_t i = 0; i < sizeof info; ++i) {
      if (!owned(i) && bytes[i] != kMarker) ++touched;
    }
    EXPECT_EQ(touched, 0u);
  }
}

TEST_F(CompressedFiles, StraightDecodeEqualsTheFfmpegCommandBitForBit) {
  for (const OracleFile& file : *files_) {
    SCOPED_TRACE(file.path + " (" + file.encoding.compression + ")");
    Bellwort::Decoder decoder;
    imFileInfoRec8 info{};
    ASSERT_EQ(decoder.Open(Wide(file.path), &info), HostResult::Ok);
    int channels = file.encoding.channels;
    // Consecutive 4096-frame requests, the last running past the end.
    for (int64_t position = 0; position < file.Frames() + 4096; position += 4096) {
      std::vector<std::vector<float>> out;
      ASSERT_EQ(Read(decoder, channels, position, 4096, out), HostResult::Ok);
      ASSERT_EQ(FirstMismatch(out, file.reference, channels, position, 4096), -1)
          << "at " << position;
    }
  }
}

TEST_F(CompressedFiles, RandomRangesEqualTheStraightDecode) {
  std::mt19937 random(20240611);
  for (const OracleFile& file : *files_) {
    SCOPED_TRACE(file.path + " (" + file.encoding.compression + ")");
    Bellwort::Decoder decoder;
    imFileInfoRec8 info{};
    ASSERT_EQ(decoder.Open(Wide(file.path), &info), HostResult::Ok);
    int channels = file.encoding.channels;
    int64_t frames = file.Frames();
    // Codec blocks are 64 (ima4) or 160 (GSM) frames: ranges that start one
    // frame before, at and after a block boundary, then anywhere.
    std::vector<std::pair<int64_t, uint32_t>> ranges = {{63, 2},    {64, 64},          {159, 3},
                                                        {160, 161}, {frames - 1, 5},   {frames, 3},
                                                        {0, 1},     {frames + 100, 10}};
    for (int i = 0; i < 120; ++i) {
      int64_t position = std::uniform_int_distribution<int64_t>(0, frames + 50)(random);
      uint32_t size = std::uniform_int_distribution<uint32_t>(1, 9000)(random);
      ranges.push_back({position, size});
      // Often continue exactly where the last range ended.
      if (i % 3 == 0) ranges.push_back({position + size, 777});
    }
    for (auto [position, size] : ranges) {
      std::vector<std::vector<float>> out;
      ASSERT_EQ(Read(decoder, channels, position, size, out), HostResult::Ok);
      ASSERT_EQ(FirstMismatch(out, file.reference, channels, position, size), -1)
          << "range " << position << " + " << size;
    }
  }
}

// Two readers of one file take turns, each reading on from where it left
// off (playback and a waveform view, say): every frame is exact, and once
// each has started, a turn costs no more than a few units of positioning,
// never a decode from the start.
TEST_F(CompressedFiles, TwoReadersTakingTurnsEachGoStraightOn) {
  for (const OracleFile& file : *files_) {
    if (file.encoding.compression != "ima4" && file.encoding.compression != "GSM ") continue;
    SCOPED_TRACE(file.path);
    Sonolith::decoder::DecodingStream stream;
    ASSERT_EQ(stream.Open(file.path), HostResult::Ok);
    const int channels = file.encoding.channels;
    const int64_t frames = stream.CountFrames();
    ASSERT_EQ(frames, file.Frames());
    std::vector<std::vector<float>> out(channels, std::vector<float>(1000));
    std::vector<float*> pointers;
    for (auto& channel : out) pointers.push_back(channel.data());
    int64_t positions[2] = {0, frames / 2};
    int64_t skippedAfterStart = 0;
    for (int turn = 0; turn < 40 && positions[1] + 1000 <= frames; ++turn) {
      int64_t& position = positions[turn % 2];
      ASSERT_EQ(stream.Read(position, 1000, pointers.data()), HostResult::Ok);
      ASSERT_EQ(FirstMismatch(out, file.reference, channels, position, 1000), -1)
          << "turn " << turn;
      position += 1000;
      if (turn == 1) skippedAfterStart = CostsOf(stream).skippedUnits;
    }
    // A unit is 64 (IMA 4:1) or 160 (GSM) frames; a kept state lies at most
    // 4096 frames before any position.
    EXPECT_LE(CostsOf(stream).skippedUnits - skippedAfterStart, 38 * 64);
  }
}

TEST_F(CompressedFiles, DescriptionNamesTheCodecAndLayout) {
  const std::map<std::string, std::string> expected = {
      {"ulaw", "Audio IFF \xCE\xBC-law 2:1\nStereo (L, R)"},
      {"alaw", "Audio IFF A-law 2:1\nStereo (L, R)"},
      {"fl64", "Audio IFF 64-bit Floating Point (IEEE) (Big-Endian)\nStereo (L, R)"},
      {"ima4", "Audio IFF IMA 4:1 ADPCM\nStereo (L, R)"},
      {"twos", "Audio IFF 16-bit Integer (Big-Endian)\nStereo (L, R)"},
  };
  for (const OracleFile& file : *files_) {
    SCOPED_TRACE(file.encoding.compression);
    Bellwort::Decoder decoder;
    imFileInfoRec8 info{};
    ASSERT_EQ(decoder.Open(Wide(file.path), &info), HostResult::Ok);
    char buffer[256];
    imAnalysisRec record{};
    record.bufferSize = sizeof buffer;
    record.buffer = buffer;
    ASSERT_EQ(decoder.OnAnalysis(&record), HostResult::Ok);
    auto found = expected.find(file.encoding.compression);
    if (found != expected.end()) {
      EXPECT_EQ(std::string(buffer), found->second);
    } else {
      // GSM is mono: the layout part names the single unpositioned channel.
      EXPECT_EQ(std::string(buffer).rfind("Audio IFF GSM 6.10\n", 0), 0u) << buffer;
    }
  }
}

// Writes a file with the AIFF test writer and returns its path.
std::string WriteFixture(const aiff_test::TempDir& dir, const std::string& name,
                         const Bytes& bytes) {
  return dir.Write(name, bytes);
}

// The value the in-process readers give one stored sample.
float ExpectedSample(const uint8_t* p, int bits, bool littleEndian, bool offsetBinary,
                     bool isFloat) {
  int bytes = bits / 8;
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t{p[littleEndian ? i : bytes - 1 - i]} << (8 * i);
  if (isFloat) {
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
  }
  if (offsetBinary) return static_cast<float>(static_cast<int>(v) - 128) * 0.0078125f;
  int32_t s = static_cast<int32_t>(v << (32 - bits)) >> (32 - bits);
  return static_cast<float>(s) * std::ldexp(1.0f, 1 - bits);
}

TEST(BellwortPcm, StoredIntegersAndFloatsScaleLikeTheInProcessReaders) {
  struct Case {
    std::string compression;  // "" for plain AIFF
    int bits;
    int bytes;
    bool littleEndian;
    bool offsetBinary;
    bool isFloat;
    HostSampleType type;
  };
  const Case cases[] = {
      {"", 8, 1, false, false, false, HostSampleType::Int8},
      {"", 16, 2, false, false, false, HostSampleType::Int16BE},
      {"", 24, 3, false, false, false, HostSampleType::Int24BE},
      {"", 32, 4, false, false, false, HostSampleType::Int32BE},
      {"NONE", 24, 3, false, false, false, HostSampleType::Int24BE},
      {"twos", 8, 1, false, false, false, HostSampleType::Int8},
      {"sowt", 8, 1, true, false, false, HostSampleType::Int8},
      {"sowt", 16, 2, true, false, false, HostSampleType::Int16LE},
      {"sowt", 24, 3, true, false, false, HostSampleType::Int24LE},
      {"sowt", 32, 4, true, false, false, HostSampleType::Int32LE},
      {"in24", 24, 3, false, false, false, HostSampleType::Int24BE},
      {"in32", 32, 4, false, false, false, HostSampleType::Int32BE},
      {"raw ", 8, 1, false, true, false, HostSampleType::UInt8},
      {"fl32", 32, 4, false, false, true, HostSampleType::Float32BE},
  };
  aiff_test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE("compression '" + c.compression + "' bits " + std::to_string(c.bits));
    const int channels = 3;
    const int64_t frames = 40000;  // several seek points apart
    Bytes samples =
        aiff_test::RandomBytes(static_cast<size_t>(frames * channels * c.bytes), c.bits);
    if (c.isFloat) {
      // Finite floats only: random bytes with a sane exponent.
      for (size_t i = 0; i < samples.size(); i += 4) samples[i] = (samples[i] & 0x80) | 0x3E;
    }
    std::string path = WriteFixture(dir, "pcm.aif",
                                    aiff_test::SimpleFile(channels, static_cast<int16_t>(c.bits),
                                                          44100, samples, c.compression));
    Bellwort::Decoder decoder;
    imFileInfoRec8 info{};
    ASSERT_EQ(decoder.Open(Wide(path), &info), HostResult::Ok);
    EXPECT_EQ(Value(info.sampleType), static_cast<int32_t>(c.type));
    ASSERT_EQ(Value(info.duration), frames);
    std::vector<float> reference(static_cast<size_t>(frames * channels));
    for (size_t i = 0; i < reference.size(); ++i) {
      reference[i] = ExpectedSample(&samples[i * static_cast<size_t>(c.bytes)], c.bits,
                                    c.littleEndian, c.offsetBinary, c.isFloat);
    }
    // Jumps back and forth, far and near, and a range running past the end.
    const std::pair<int64_t, uint32_t> ranges[] = {{0, 5000},      {35000, 3000}, {100, 7},
                                                   {20001, 19999}, {19000, 1500}, {39990, 64},
                                                   {1, 39999},     {12345, 1}};
    for (auto [position, size] : ranges) {
      std::vector<std::vector<float>> out;
      ASSERT_EQ(Read(decoder, channels, position, size, out), HostResult::Ok);
      ASSERT_EQ(FirstMismatch(out, reference, channels, position, size), -1)
          << "range " << position << " + " << size;
    }
  }
}

// The sound data may end before the file does (a chunk after SSND, the pad
// byte of odd data) or inside a frame (a file cut short): the duration is
// the frames the ffmpeg command delivers, and every one of them reads as it
// decodes them.
TEST(BellwortOpen, DurationEndsWhereTheSoundDataEnds) {
  struct Case {
    std::string name;
    int16_t channels;
    int16_t bits;
    std::string compression;  // "" for plain AIFF
    size_t sampleBytes;
    uint32_t offset;    // SSND's offset to the first sample
    size_t chunkAfter;  // bytes of a chunk after SSND, 0 for none
    size_t cut;         // bytes cut from the end of the file
  };
  const Case cases[] = {
      {"24-bit, a chunk after the sound", 3, 24, "", 9 * 50001, 0, 100001, 0},
      {"16-bit with an offset, a chunk after", 2, 16, "", 4 * 70000, 6, 40000, 0},
      {"8-bit mono, odd data and its pad byte", 1, 8, "", 30001, 0, 0, 0},
      {"24-bit cut inside the last frame", 3, 24, "", 9 * 40000, 0, 0, 4},
      {"16-bit sowt, a chunk after", 2, 16, "sowt", 4 * 30000, 0, 3000, 0},
  };
  aiff_test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes samples = aiff_test::RandomBytes(c.sampleBytes, 17);
    aiff_test::Comm comm;
    comm.channels = c.channels;
    comm.bits = c.bits;
    comm.compression = c.compression;
    comm.frames =
        static_cast<uint32_t>(c.sampleBytes / static_cast<size_t>(c.channels * c.bits / 8));
    aiff_test::FileBuilder b;
    bool aifc = !c.compression.empty();
    b.formType = aifc ? "AIFC" : "AIFF";
    if (aifc) b.Add("FVER", Bytes{0xA2, 0x80, 0x51, 0x40});
    b.Add("COMM", aiff_test::CommData(comm, aifc))
        .Add("SSND", aiff_test::SsndData(samples, c.offset));
    if (c.chunkAfter > 0) b.Add("APPL", Bytes(c.chunkAfter, 0x5A));
    Bytes bytes = b.Build();
    bytes.resize(bytes.size() - c.cut);
    std::string path = dir.Write("end.aif", bytes);
    std::vector<float> reference = bellwort_test::FfmpegDecode(path);
    int64_t frames = static_cast<int64_t>(reference.size()) / c.channels;
    ASSERT_GT(frames, 1000);
    Bellwort::Decoder decoder;
    imFileInfoRec8 info{};
    ASSERT_EQ(decoder.Open(Wide(path), &info), HostResult::Ok);
    EXPECT_EQ(Value(info.duration), frames);
    std::vector<std::vector<float>> out;
    ASSERT_EQ(Read(decoder, c.channels, 0, static_cast<uint32_t>(frames + 10), out),
              HostResult::Ok);
    EXPECT_EQ(FirstMismatch(out, reference, c.channels, 0, frames + 10), -1);
  }
}

// Whatever follows the sound chunk, the file decodes as the ffmpeg command
// decodes it; but a second COMM or SSND after it changes nothing: the first
// ones count, as in every reader, where FFmpeg takes the later ones. Those
// files decode as the ffmpeg command decodes the file without them.
TEST(BellwortOpen, ChunksAfterTheSoundDecodeAsTheFfmpegCommand) {
  enum class After {
    Junk,
    JunkThenSound,
    JunkThenCommon,
    JunkAroundName,
    JunkPastTheForm,
    OddJunkToTheEnd
  };
  struct Case {
    std::string name;
    After after;
  };
  const Case cases[] = {
      {"thousands of empty chunks", After::Junk},
      {"a second sound chunk behind them", After::JunkThenSound},
      {"a second common chunk behind them", After::JunkThenCommon},
      {"a name chunk among them", After::JunkAroundName},
      {"a sound chunk past the FORM's end", After::JunkPastTheForm},
      {"odd chunks and pads to the file's end, FORM too long", After::OddJunkToTheEnd},
  };
  aiff_test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    aiff_test::Comm comm;
    comm.channels = 2;
    comm.bits = 16;
    comm.frames = 3000;
    aiff_test::FileBuilder b;
    b.Add("COMM", aiff_test::CommData(comm, false))
        .Add("SSND", aiff_test::SsndData(aiff_test::RandomBytes(12000, 5)));
    const Bytes plain = b.Build();
    const bool laterOnesIgnored =
        c.after == After::JunkThenSound || c.after == After::JunkThenCommon;
    auto junk = [&b](int n, size_t bytes) {
      for (int i = 0; i < n; ++i) b.Add("FLLR", Bytes(bytes, 0x11));
    };
    junk(5000, 0);
    switch (c.after) {
      case After::Junk: break;
      case After::JunkThenSound:
        b.Add("SSND", aiff_test::SsndData(aiff_test::RandomBytes(8000, 6)));
        break;
      case After::JunkThenCommon: {
        aiff_test::Comm shorter = comm;
        shorter.frames = 2000;
        b.Add("COMM", aiff_test::CommData(shorter, false));
        break;
      }
      case After::JunkAroundName:
        b.Add("NAME", Bytes{'t', 'o', 'n', 'e'});
        junk(300, 2);
        break;
      case After::JunkPastTheForm: break;
      case After::OddJunkToTheEnd: junk(700, 3); break;
    }
    Bytes bytes = b.Build();
    if (c.after == After::JunkPastTheForm) {
      // The FORM ends inside the empty chunks; a sound chunk after it is no
      // part of the file.
      const uint32_t formSize = static_cast<uint32_t>(bytes.size() - 8 - 8 * 2000);
      for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(formSize >> (24 - 8 * i));
      aiff_test::FileBuilder tail;
      tail.Add("SSND", aiff_test::SsndData(aiff_test::RandomBytes(8000, 7)));
      Bytes more = tail.Build();
      bytes.insert(bytes.end(), more.begin() + 12, more.end());
    }
    if (c.after == After::OddJunkToTheEnd) {
      const uint32_t formSize = static_cast<uint32_t>(bytes.size() + 4096);
      for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(formSize >> (24 - 8 * i));
    }
    std::string path = dir.Write("after.aif", bytes);
    std::vector<float> reference =
        bellwort_test::FfmpegDecode(laterOnesIgnored ? dir.Write("plain.aif", plain) : path);
    Bellwort::Decoder decoder;
    imFileInfoRec8 info{};
    ASSERT_EQ(decoder.Open(Wide(path), &info), HostResult::Ok);
    const int channels = Value(info.channels);
    ASSERT_GT(channels, 0);
    const int64_t frames = static_cast<int64_t>(reference.size()) / channels;
    ASSERT_GT(frames, 0);
    EXPECT_EQ(Value(info.duration), frames);
    std::vector<std::vector<float>> out;
    ASSERT_EQ(Read(decoder, channels, 0, static_cast<uint32_t>(frames), out), HostResult::Ok);
    EXPECT_EQ(FirstMismatch(out, reference, channels, 0, frames), -1);
  }
}

// Chunks that FFmpeg's AIFF demuxer reads otherwise than by their declared
// size send its walk elsewhere (a version chunk of size 0, of which it reads
// 4 bytes anyway and lands on a COMM hidden in the next chunk; an odd-sized
// COMM, after which it skips a second pad byte). The decoder takes the
// header from the one scan: the file reads as its first COMM and its sound
// chunk say, as the ffmpeg command decodes the same file without the twist.
TEST(BellwortOpen, ChunksThatMisleadFfmpegsWalkChangeNothing) {
  enum class Twist { VersionOfSizeZero, OddCommon };
  struct Case {
    std::string name;
    Twist twist;
    int16_t hiddenChannels;
  };
  const Case cases[] = {
      {"a version chunk of size 0 before a hidden mono COMM", Twist::VersionOfSizeZero, 1},
      {"a version chunk of size 0 before a hidden stereo COMM", Twist::VersionOfSizeZero, 2},
      {"an odd-sized COMM", Twist::OddCommon, 1},
  };
  aiff_test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    aiff_test::Comm comm;
    comm.channels = 1;
    comm.bits = 16;
    comm.rate = 8000;
    comm.frames = 8000;
    comm.compression = "ulaw";
    comm.compressionName = "";
    aiff_test::FileBuilder b;
    b.formType = "AIFC";
    b.Add("FVER", Bytes{0xA2, 0x80, 0x51, 0x40});
    Bytes common = aiff_test::CommData(comm, true);
    if (c.twist == Twist::OddCommon) common.push_back(0x55);
    b.Add("COMM", common);
    b.Add("SSND", aiff_test::SsndData(aiff_test::RandomBytes(8000, 8)));
    for (int i = 0; i < 50; ++i) b.Add("FLLR", Bytes{});
    aiff_test::FileBuilder plain = b;
    if (c.twist == Twist::OddCommon) plain.chunks[1].data = aiff_test::CommData(comm, true);
    if (c.twist == Twist::VersionOfSizeZero) {
      aiff_test::Comm hidden = comm;
      hidden.channels = c.hiddenChannels;
      hidden.rate = 16000;
      hidden.compression = "alaw";
      Bytes after{0xA2, 0x80, 0x51, 0x40};
      aiff_test::PutId(after, "COMM");
      const Bytes data = aiff_test::CommData(hidden, true);
      aiff_test::PutBE32(after, static_cast<uint32_t>(data.size()));
      after.insert(after.end(), data.begin(), data.end());
      b.chunks.push_back(aiff_test::Chunk{"FVER", after, 0u, true});
    }
    const std::string path = dir.Write("twist.aifc", b.Build());
    const std::vector<float> reference =
        bellwort_test::FfmpegDecode(dir.Write("plain.aifc", plain.Build()));
    ASSERT_EQ(reference.size(), 8000u);
    Bellwort::Decoder decoder;
    imFileInfoRec8 info{};
    ASSERT_EQ(decoder.Open(Wide(path), &info), HostResult::Ok);
    EXPECT_EQ(Value(info.channels), 1);
    EXPECT_EQ(Value(info.sampleRate), 8000.0f);
    EXPECT_EQ(Value(info.duration), 8000);
    std::vector<std::vector<float>> out;
    ASSERT_EQ(Read(decoder, 1, 0, 8000, out), HostResult::Ok);
    EXPECT_EQ(FirstMismatch(out, reference, 1, 0, 8000), -1);
  }
}

// The chunks end at a header of eight zero bytes, as in every other walk: a
// zero-filled or sparse region is never read through. A file whose only
// chunk before 8 GB of holes is its version chunk is refused, and one whose
// COMM lies behind a hole has none.
TEST(BellwortOpen, ChunksEndAtAZeroFilledRegion) {
  aiff_test::TempDir dir;
  struct Case {
    std::string name;
    bool sound;
  };
  for (const Case& c :
       {Case{"nothing but a version chunk", false}, Case{"a sound chunk before COMM", true}}) {
    SCOPED_TRACE(c.name);
    aiff_test::FileBuilder b;
    b.formType = "AIFC";
    b.Add("FVER", Bytes{0xA2, 0x80, 0x51, 0x40});
    if (c.sound) b.Add("SSND", aiff_test::SsndData(aiff_test::RandomBytes(4000, 8)));
    Bytes head = b.Build();
    const int64_t total = int64_t{8} << 30;
    const uint32_t formSize = 0xFFFFFFF0u;
    for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<uint8_t>(formSize >> (24 - 8 * i));
    const std::string path = dir.Write("holes.aifc", head);
    aiff_test::Comm comm;
    comm.channels = 1;
    comm.frames = 2000;
    aiff_test::FileBuilder tail;
    tail.Add("COMM", aiff_test::CommData(comm, true));
    const Bytes behind = tail.Build();
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // A COMM after a hole of 3 GiB, inside the FORM, where a walk through the
    // zeros would find it.
    const size_t commBytes = behind.size() - 12;
    ASSERT_EQ(::pwrite(fd, behind.data() + 12, commBytes, int64_t{3} << 30),
              static_cast<ssize_t>(commBytes));
    ASSERT_EQ(::ftruncate(fd, total), 0);
    ::close(fd);
    Bellwort::Decoder decoder;
    imFileInfoRec8 info{};
    EXPECT_EQ(decoder.Open(Wide(path), &info), HostResult::BadFile);
  }
}

TEST(BellwortStream, ConsecutiveReadsKeepTheDecodingPosition) {
  aiff_test::TempDir dir;
  const int64_t frames = 300000;
  Bytes samples = aiff_test::RandomBytes(static_cast<size_t>(frames * 2 * 2), 7);
  std::string path = dir.Write("long.aif", aiff_test::SimpleFile(2, 16, 48000, samples));
  using Stream = Sonolith::decoder::DecodingStream;
  Stream stream;
  ASSERT_EQ(stream.Open(path), HostResult::Ok);
  ASSERT_EQ(stream.CountFrames(), frames);
  std::vector<float> left(4096), right(4096);
  float* out[2] = {left.data(), right.data()};
  for (int64_t position = 0; position < frames; position += 4096) {
    ASSERT_EQ(stream.Read(position, 4096, out), HostResult::Ok);
  }
  EXPECT_EQ(CostsOf(stream).restarts, 0);
  // A jump far back starts decoding over once, and lands on the right frames.
  ASSERT_EQ(stream.Read(1000, 4096, out), HostResult::Ok);
  EXPECT_EQ(CostsOf(stream).restarts, 1);
  int16_t first = static_cast<int16_t>((samples[1000 * 4] << 8) | samples[1000 * 4 + 1]);
  EXPECT_EQ(Bits(left[0]), Bits(static_cast<float>(first) * 0.000030517578125f));
}

TEST(BellwortPcm, ReadsAtAndPastTheEndDeliverSilence) {
  aiff_test::TempDir dir;
  Bytes samples(100 * 2, 0x40);  // 100 mono 16-bit frames of 0x4040
  std::string path = dir.Write("short.aif", aiff_test::SimpleFile(1, 16, 8000, samples));
  Bellwort::Decoder decoder;
  imFileInfoRec8 info{};
  ASSERT_EQ(decoder.Open(Wide(path), &info), HostResult::Ok);
  ASSERT_EQ(Value(info.duration), 100);
  const float value = static_cast<float>(0x4040) * 0.000030517578125f;
  struct Case {
    int64_t position;
    uint32_t size;
    uint32_t audible;  // leading frames holding the value, the rest 0.0
  };
  for (const Case& c : {Case{90, 20, 10}, Case{99, 1, 1}, Case{100, 8, 0}, Case{1000000, 4, 0},
                        Case{INT64_MAX - 2, 4, 0}}) {
    SCOPED_TRACE(c.position);
    std::vector<std::vector<float>> out;
    ASSERT_EQ(Read(decoder, 1, c.position, c.size, out), HostResult::Ok);
    for (uint32_t i = 0; i < c.size; ++i) {
      EXPECT_EQ(Bits(out[0][i]), Bits(i < c.audible ? value : 0.0f)) << i;
    }
  }
}

TEST(BellwortRead, RefusesBadRequestsAndSkipsNullChannels) {
  aiff_test::TempDir dir;
  Bytes samples = aiff_test::RandomBytes(64 * 2 * 2, 3);
  std::string path = dir.Write("s.aif", aiff_test::SimpleFile(2, 16, 8000, samples));
  Bellwort::Decoder decoder;
  std::vector<std::vector<float>> out;
  EXPECT_EQ(Read(decoder, 2, 0, 8, out), HostResult::InvalidRequest) << "before any open";
  EXPECT_EQ(decoder.ReadAudio(nullptr), HostResult::InvalidRequest);
  imFileInfoRec8 info{};
  ASSERT_EQ(decoder.Open(Wide(path), &info), HostResult::Ok);
  EXPECT_EQ(decoder.ReadAudio(nullptr), HostResult::InvalidRequest);
  ASSERT_EQ(Read(decoder, 2, -1, 8, out), HostResult::InvalidRequest);
  EXPECT_EQ(out[0][0], -7.5f) << "nothing written for a negative position";
  imImportAudioRec7 record{};
  record.size = 8;
  record.buffers = nullptr;
  EXPECT_EQ(decoder.ReadAudio(&record), HostResult::InvalidRequest);
  record.size = 0;
  EXPECT_EQ(decoder.ReadAudio(&record), HostResult::Ok);
  // A null channel buffer is skipped, the other channel is written.
  std::vector<float> right(8, -7.5f);
  float* buffers[2] = {nullptr, right.data()};
  record.size = 8;
  record.buffers = buffers;
  ASSERT_EQ(decoder.ReadAudio(&record), HostResult::Ok);
  int16_t first = static_cast<int16_t>((samples[2] << 8) | samples[3]);
  EXPECT_EQ(right[0], static_cast<float>(first) * 0.000030517578125f);
  // After a failed open the decoder has no file: reads answer 5.
  ASSERT_EQ(decoder.Open(Wide(dir.path() + "/missing.aif"), &info), HostResult::FileNotFound);
  EXPECT_EQ(Read(decoder, 2, 0, 8, out), HostResult::InvalidRequest);
}

TEST(BellwortOpen, AnswersForFilesItCannotServe) {
  aiff_test::TempDir dir;
  Bytes stereo = aiff_test::RandomBytes(400, 5);
  aiff_test::Comm zeroChannels;
  zeroChannels.channels = 0;
  zeroChannels.frames = 100;
  aiff_test::Comm zeroRate;
  zeroRate.rate = 0.0;
  zeroRate.frames = 100;
  auto withComm = [&](const aiff_test::Comm& comm) {
    aiff_test::FileBuilder b;
    b.Add("COMM", aiff_test::CommData(comm, false)).Add("SSND", aiff_test::SsndData(stereo));
    return b.Build();
  };
  mkdir((dir.path() + "/folder.aif").c_str(), 0700);
  // A FIFO with no writer would block a plain open for good.
  ASSERT_EQ(mkfifo((dir.path() + "/fifo.aif").c_str(), 0600), 0);
  const Bytes whole = aiff_test::SimpleFile(2, 16, 8000, stereo);
  struct Case {
    std::string name;
    std::string path;
    HostResult expected;
  };
  const Case cases[] = {
      {"missing file", dir.path() + "/nothing.aif", HostResult::FileNotFound},
      {"missing folder", dir.path() + "/no/such.aif", HostResult::FileNotFound},
      {"empty path", "", HostResult::FileNotFound},
      {"a folder", dir.path() + "/folder.aif", HostResult::BadFile},
      {"a FIFO", dir.path() + "/fifo.aif", HostResult::BadFile},
      {"a device", "/dev/zero", HostResult::BadFile},
      {"not audio", dir.Write("text.aif", Bytes{'h', 'e', 'l', 'l', 'o'}), HostResult::BadFile},
      {"empty file", dir.Write("empty.aif", Bytes{}), HostResult::BadFile},
      {"no channels", dir.Write("zero-ch.aif", withComm(zeroChannels)), HostResult::BadFile},
      {"rate zero", dir.Write("zero-rate.aif", withComm(zeroRate)), HostResult::BadFile},
      {"truncated header", dir.Write("cut.aif", Bytes(whole.begin(), whole.begin() + 20)),
       HostResult::BadFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bellwort::Decoder decoder;
    imFileInfoRec8 info;
    std::memset(&info, kMarker, sizeof info);
    EXPECT_EQ(decoder.Open(Wide(c.path), &info), c.expected);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof info, [](unsigned char b) {
      return b == kMarker;
    })) << "a refused file leaves the info record as it was";
    std::vector<std::vector<float>> out;
    EXPECT_EQ(Read(decoder, 2, 0, 4, out), HostResult::InvalidRequest);
    imAnalysisRec analysis{};
    EXPECT_EQ(decoder.OnAnalysis(&analysis), HostResult::InvalidRequest);
    imGetAudioChannelLayoutRec layout{};
    EXPECT_EQ(decoder.OnGetAudioChannelLayout(&layout), HostResult::InvalidRequest);
  }
  Bellwort::Decoder decoder;
  EXPECT_EQ(decoder.Open(Wide(cases[4].path), nullptr), HostResult::InvalidRequest);
  EXPECT_EQ(decoder.Open(static_cast<const imFileOpenRec8*>(nullptr)), HostResult::InvalidRequest);
}

TEST(BellwortOpen, OpenRecordPathOpensTheFile) {
  aiff_test::TempDir dir;
  Bytes samples = aiff_test::RandomBytes(64 * 2 * 2, 3);
  // Non-ASCII characters and a colon, which must not be read as a protocol.
  std::string path = dir.Write("r\xC3\xA9sum\xC3\xA9 \xE2\x99\xAA:1.aif",
                               aiff_test::SimpleFile(2, 16, 8000, samples));
  qelcore::WString wide = Wide(path);
  std::u16string terminated(wide.begin(), wide.end());
  imFileOpenRec8 record;
  std::memset(&record, kMarker, sizeof record);
  record.path = terminated.c_str();
  Bellwort::Decoder decoder;
  ASSERT_EQ(decoder.Open(&record), HostResult::Ok);
  std::vector<std::vector<float>> out;
  ASSERT_EQ(Read(decoder, 2, 0, 1, out), HostResult::Ok);
  int16_t first = static_cast<int16_t>((samples[0] << 8) | samples[1]);
  EXPECT_EQ(out[0][0], static_cast<float>(first) * 0.000030517578125f);
  record.path = nullptr;
  EXPECT_EQ(decoder.Open(&record), HostResult::InvalidRequest);
}

// The info request after an open request keeps the file the open request
// opened while the path still names it unchanged; a file put in its place
// in between is opened anew.
TEST(BellwortOpen, InfoAfterOpenDescribesTheFileThePathNamesNow) {
  aiff_test::TempDir dir;
  const std::string path =
      dir.Write("clip.aif", aiff_test::SimpleFile(1, 16, 8000, aiff_test::RandomBytes(200, 3)));
  const std::string other =
      dir.Write("other.aif", aiff_test::SimpleFile(2, 16, 22050, aiff_test::RandomBytes(4000, 4)));
  qelcore::WString wide = Wide(path);
  std::u16string terminated(wide.begin(), wide.end());
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "unchanged");
    imFileOpenRec8 record;
    std::memset(&record, kMarker, sizeof record);
    record.path = terminated.c_str();
    Bellwort::Decoder decoder;
    ASSERT_EQ(decoder.Open(&record), HostResult::Ok);
    if (replaced) {
      ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    }
    imFileInfoRec8 info{};
    ASSERT_EQ(decoder.Open(wide, &info), HostResult::Ok);
    EXPECT_EQ(Value(info.channels), replaced ? 2 : 1);
    EXPECT_EQ(Value(info.duration), replaced ? 1000 : 100);
    std::vector<std::vector<float>> out;
    EXPECT_EQ(Read(decoder, Value(info.channels), 0, 10, out), HostResult::Ok);
  }
}

TEST(BellwortOpen, PathFieldHoldsAtMost2048Units) {
  aiff_test::TempDir dir;
  // Nested folders make a real path longer than the field.
  std::string path = dir.path();
  while (path.size() < 2100) {
    path += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  }
  path += "/x.aif";
  Bytes samples = aiff_test::RandomBytes(40, 3);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  Bytes file = aiff_test::SimpleFile(1, 16, 8000, samples);
  ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
  std::fclose(f);
  Bellwort::Decoder decoder;
  auto info = std::make_unique<imFileInfoRec8>();
  std::memset(info.get(), kMarker, sizeof *info);
  ASSERT_EQ(decoder.Open(Wide(path), info.get()), HostResult::Ok);
  std::vector<char16_t> field(2048);
  std::memcpy(field.data(),
              reinterpret_cast<const unsigned char*>(info.get()) + offsetof(imFileInfoRec8, path),
              sizeof(char16_t) * 2048);
  qelcore::WString wide = Wide(path);
  EXPECT_TRUE(std::equal(field.begin(), field.end(), wide.begin()))
      << "the first 2048 units, no terminator";
}

TEST(BellwortLayout, StreamLayoutOrTheFileModelsDefaults) {
  aiff_test::TempDir dir;
  struct Case {
    std::string name;
    int channels;
    std::optional<Bytes> chan;
    std::vector<int32_t> labels;
  };
  // Core Audio's stereo tag, and its MPEG 5.1 tag "C" whose order is L C R Ls Rs LFE.
  const uint32_t kStereoTag = (101u << 16) | 2;
  const Case cases[] = {
      {"mono", 1, std::nullopt, {0}},
      {"stereo", 2, std::nullopt, {100, 101}},
      {"three", 3, std::nullopt, {100, 101, 102}},
      {"quad", 4, std::nullopt, {100, 101, 104, 105}},
      {"five", 5, std::nullopt, {0, 0, 0, 0, 0}},
      {"six", 6, std::nullopt, {100, 107, 102, 101, 108, 106}},
      {"bitmap 0x3F", 6, aiff_test::ChanData(0x10000, 0x3F, {}), {100, 101, 102, 103, 104, 105}},
      {"descriptions", 3, aiff_test::ChanData(0, 0, {3, 2, 1}), {102, 101, 100}},
      {"stereo tag", 2, aiff_test::ChanData(kStereoTag, 0, {}), {100, 101}},
      {"descriptions, fewer", 4, aiff_test::ChanData(0, 0, {5, 6}), {104, 105, 0, 0}},
      {"bitmap, more", 2, aiff_test::ChanData(0x10000, 0x7, {}), {100, 101}},
      {"5.1 tag, order unknown",
       6,
       aiff_test::ChanData((123u << 16) | 6, 0, {}),
       {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes samples = aiff_test::RandomBytes(static_cast<size_t>(c.channels) * 2 * 50, 9);
    aiff_test::Comm comm;
    comm.channels = static_cast<int16_t>(c.channels);
    comm.frames = 50;
    aiff_test::FileBuilder b;
    b.Add("COMM", aiff_test::CommData(comm, false));
    if (c.chan) b.Add("CHAN", *c.chan);
    b.Add("SSND", aiff_test::SsndData(samples));
    std::string path = dir.Write("layout.aif", b.Build());
    Bellwort::Decoder decoder;
    imFileInfoRec8 info{};
    ASSERT_EQ(decoder.Open(Wide(path), &info), HostResult::Ok);
    imGetAudioChannelLayoutRec record;
    std::memset(&record, kMarker, sizeof record);
    ASSERT_EQ(decoder.OnGetAudioChannelLayout(&record), HostResult::Ok);
    int32_t labels[32];
    std::memcpy(labels, reinterpret_cast<const unsigned char*>(&record) + 8, sizeof labels);
    EXPECT_EQ(std::vector<int32_t>(labels, labels + c.channels), c.labels);
    int32_t marker;
    std::memset(&marker, kMarker, sizeof marker);
    EXPECT_EQ(labels[c.channels], marker) << "labels past the channels are untouched";
  }
}

class BellwortAnalysis : public ::testing::Test {
 protected:
  void SetUp() override {
    Bytes samples = aiff_test::RandomBytes(2 * 100, 3);
    aiff_test::Comm comm;
    comm.channels = 2;
    comm.frames = 50;
    comm.bits = 8;
    comm.compression = "ulaw";
    comm.compressionName = "\xB5Law 2:1";
    aiff_test::FileBuilder b;
    b.formType = "AIFC";
    b.Add("COMM", aiff_test::CommData(comm, true)).Add("SSND", aiff_test::SsndData(samples));
    path_ = dir_.Write("ulaw.aifc", b.Build());
    imFileInfoRec8 info{};
    ASSERT_EQ(decoder_.Open(Wide(path_), &info), HostResult::Ok);
  }
  // The buffer after one analysis request with the given size (bytes of the
  // 64-byte buffer beyond what was written keep the marker).
  std::string Analyse(int32_t size, HostResult* result = nullptr) {
    std::memset(buffer_, kMarker, sizeof buffer_);
    imAnalysisRec record{};
    record.bufferSize = size;
    record.buffer = buffer_;
    HostResult r = decoder_.OnAnalysis(&record);
    if (result) *result = r;
    return std::string(buffer_, sizeof buffer_);
  }
  aiff_test::TempDir dir_;
  std::string path_;
  Bellwort::Decoder decoder_;
  char buffer_[64];
};

TEST_F(BellwortAnalysis, CutsTheTextAtACharacterBoundary) {
  const std::string full = "Audio IFF \xCE\xBC-law 2:1\nStereo (L, R)";
  const std::string marker(64, static_cast<char>(kMarker));
  struct Case {
    int32_t size;
    std::string text;  // what the buffer holds before its zero byte
  };
  const Case cases[] = {
      {64, full},
      {static_cast<int32_t>(full.size()) + 1, full},
      {static_cast<int32_t>(full.size()), full.substr(0, full.size() - 1)},
      {13, "Audio IFF \xCE\xBC"},  // the two bytes of the mu fit
      {12, "Audio IFF "},          // only one of them would: the mu goes
      {11, "Audio IFF "},
      {2, "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    HostResult result = HostResult::GeneralFailure;
    std::string buffer = Analyse(c.size, &result);
    EXPECT_EQ(result, HostResult::Ok);
    EXPECT_EQ(buffer.substr(0, c.text.size() + 1), c.text + std::string(1, '\0'));
    EXPECT_EQ(buffer.substr(c.text.size() + 1), marker.substr(c.text.size() + 1));
  }
  for (int32_t size : {0, -5}) {
    HostResult result = HostResult::GeneralFailure;
    EXPECT_EQ(Analyse(size, &result), marker) << "size " << size;
    EXPECT_EQ(result, HostResult::Ok);
  }
  HostResult terminated = HostResult::GeneralFailure;
  EXPECT_EQ(Analyse(1, &terminated), std::string(1, '\0') + marker.substr(1))
      << "room for the zero alone";
  imAnalysisRec record{};
  record.bufferSize = 16;
  record.buffer = nullptr;
  EXPECT_EQ(decoder_.OnAnalysis(&record), HostResult::InvalidRequest);
  EXPECT_EQ(decoder_.OnAnalysis(nullptr), HostResult::InvalidRequest);
}

TEST_F(BellwortAnalysis, TextsComeThroughTheLocalizer) {
  auto& localizer = qelcore::config::Localizer::Get();
  localizer.SetTranslation("$$$/Bellwort/Description", "@1 / @0");
  localizer.SetTranslation("$$$/Bellwort/Codec/MuLaw", "mu-Law");
  std::string text = Analyse(64);
  localizer.ClearTranslations();
  EXPECT_EQ(text.substr(0, text.find('\0')), "Stereo (L, R) / mu-Law");
}

TEST(BellwortLibrary, InitializeAndTerminateInAnyOrder) {
  EXPECT_EQ(Bellwort::Terminate(), HostResult::Ok);
  EXPECT_EQ(Bellwort::Terminate(), HostResult::Ok);
  EXPECT_EQ(Bellwort::Initialize(), HostResult::Ok);
  EXPECT_EQ(Bellwort::Initialize(), HostResult::Ok);
  EXPECT_EQ(Bellwort::Terminate(), HostResult::Ok);
  aiff_test::TempDir dir;
  std::string path =
      dir.Write("t.aif", aiff_test::SimpleFile(1, 16, 8000, aiff_test::RandomBytes(20, 1)));
  Bellwort::Decoder decoder;
  imFileInfoRec8 info{};
  EXPECT_EQ(decoder.Open(Wide(path), &info), HostResult::Ok);
  EXPECT_EQ(Bellwort::Terminate(), HostResult::Ok);
  EXPECT_EQ(Bellwort::Terminate(), HostResult::Ok);
}

}  // namespace

namespace {

// What the process writes to standard error while it is alive.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& path) : path_(path) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { Restore(); }
  // Stops capturing and returns what was written.
  std::string Restore() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
    std::ifstream in(path_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
  int saved_ = -1;
};

// The byte offset of the sound data of a file FFmpeg wrote (SSND's offset
// field is 0 there).
size_t SoundDataOffset(const Bytes& file) {
  for (size_t i = 12; i + 16 <= file.size(); ++i) {
    if (std::memcmp(file.data() + i, "SSND", 4) == 0) return i + 16;
  }
  return 0;
}

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// Every IMA 4:1 block header names a step index past the table: each such
// group costs its own frames, which read as silence. A file whose codec setup
// FFmpeg's decoder refuses is refused, and FFmpeg's complaint goes to the
// debug log. Nothing at all reaches standard error, even with FFmpeg's own
// level at its most talkative.
TEST(BellwortFaults, DamagedImaReadsAsSilenceAndPrintsNothing) {
  aiff_test::TempDir dir;
  bellwort_test::Encoding ima{"ima4", 2, 44100, "adpcm_ima_qt", "", ""};
  std::string source = dir.path() + "/good.aifc";
  bellwort_test::WriteEncoded(ima, source, 0.5);
  Bytes file = ReadAll(source);
  size_t data = SoundDataOffset(file);
  ASSERT_GT(data, 0u);
  std::string unknownPath;
  {
    // QDesign Music 2 whose setup chunk holds no setup FFmpeg's decoder knows.
    aiff_test::Comm comm;
    comm.channels = 1;
    comm.frames = 100;
    comm.compression = "QDM2";
    aiff_test::FileBuilder b;
    b.formType = "AIFC";
    Bytes setup(48, 0x33);
    setup[44] = 0, setup[45] = 0, setup[46] = 0, setup[47] = 64;
    b.Add("COMM", aiff_test::CommData(comm, true)).Add("wave", setup);
    b.Add("SSND", aiff_test::SsndData(Bytes(6400, 0x21)));
    unknownPath = dir.Write("unknown.aifc", b.Build());
  }
  for (size_t block = data; block + 34 <= file.size(); block += 34) file[block + 1] |= 0x7F;
  std::string path = dir.Write("damaged.aifc", file);

  std::vector<std::string> logged;
  qelcore::debug::LogListenerId listener = qelcore::debug::AddLogListener(
      [&](qelcore::debug::LogLevel level, std::string_view category, std::string_view message) {
        if (level == qelcore::debug::LogLevel::Error && category == "bellwort.ffmpeg") {
          logged.emplace_back(message);
        }
      });
  const int level = av_log_get_level();
  av_log_set_level(AV_LOG_TRACE);
  HostResult opened, read, refused;
  bool silent = true;
  std::string printed;
  {
    StderrCapture capture(dir.path() + "/stderr.txt");
    Bellwort::Decoder decoder;
    imFileInfoRec8 info{};
    opened = decoder.Open(Wide(path), &info);
    std::vector<std::vector<float>> out;
    read = Read(decoder, 2, 0, 4096, out);
    for (const auto& channel : out)
      silent =
          silent && std::all_of(channel.begin(), channel.end(), [](float v) { return v == 0.0f; });
    Bellwort::Decoder other;
    imFileInfoRec8 otherInfo{};
    refused = other.Open(Wide(unknownPath), &otherInfo);
    printed = capture.Restore();
  }
  std::string hostPrinted;
  {
    // A host that uses FFmpeg itself still gets its own messages as before.
    StderrCapture capture(dir.path() + "/host-stderr.txt");
    av_log(nullptr, AV_LOG_ERROR, "a message of the host's own\n");
    hostPrinted = capture.Restore();
  }
  av_log_set_level(level);
  qelcore::debug::RemoveLogListener(listener);
  EXPECT_EQ(opened, HostResult::Ok);
  EXPECT_EQ(read, HostResult::Ok);
  EXPECT_TRUE(silent);
  EXPECT_EQ(refused, HostResult::BadFile);
  EXPECT_EQ(printed, "");
  EXPECT_FALSE(logged.empty()) << "FFmpeg's message reaches the debug log";
  EXPECT_NE(hostPrinted.find("a message of the host's own"), std::string::npos) << hostPrinted;
}

// The file loses its second half while it is open: it is no longer the file
// described, so every read answers 33, never silence, until a new open.
TEST(BellwortFaults, ReadsPastWhatAShrunkFileHoldsAnswer33) {
  aiff_test::TempDir dir;
  struct Case {
    std::string name;
    std::string path;
  };
  Bytes samples = aiff_test::RandomBytes(48000 * 2 * 2, 9);
  std::string ima = dir.path() + "/ima.aifc";
  bellwort_test::WriteEncoded({"ima4", 2, 44100, "adpcm_ima_qt", "", ""}, ima, 1.0);
  std::string gsm = dir.path() + "/gsm.aifc";
  bellwort_test::WriteEncoded({"GSM ", 1, 8000, "", "", "-gsm610"}, gsm, 3.0);
  const Case cases[] = {
      {"pcm", dir.Write("pcm.aif", aiff_test::SimpleFile(2, 16, 48000, samples))},
      {"ima4", ima},
      {"gsm", gsm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bellwort::Decoder decoder;
    imFileInfoRec8 info{};
    ASSERT_EQ(decoder.Open(Wide(c.path), &info), HostResult::Ok);
    const int channels = info.channels;
    const int64_t frames = info.duration;
    std::vector<std::vector<float>> before, after;
    ASSERT_EQ(Read(decoder, channels, 0, 1024, before), HostResult::Ok);
    struct stat status;
    ASSERT_EQ(::stat(c.path.c_str(), &status), 0);
    ASSERT_EQ(::truncate(c.path.c_str(), status.st_size / 2), 0);
    EXPECT_EQ(Read(decoder, channels, frames - 2000, 1000, after), HostResult::ReadError);
    EXPECT_EQ(Read(decoder, channels, frames / 2 + 100, 1, after), HostResult::ReadError);
    // The frames the file still holds are not the described file's either.
    EXPECT_EQ(Read(decoder, channels, 0, 1024, after), HostResult::ReadError);
    // A new open sees the file as it is now.
    ASSERT_EQ(decoder.Open(Wide(c.path), &info), HostResult::Ok);
    EXPECT_LT(int64_t{info.duration}, frames);
    ASSERT_EQ(Read(decoder, channels, 0, 1024, after), HostResult::Ok);
    EXPECT_EQ(after, before);
  }
}

// G.722, QCELP, G.726, SDX2 and Westwood's ADPCM carry decoder state from
// block to block; no tool here writes them, so the files hold arbitrary
// bytes, which their decoders take as they come. Whole reads and random
// ranges (backward jumps included) equal the ffmpeg command's decode of the
// same file. (MACE, which our own decoder serves, is held to its reference
// in mace_decoder_test.cpp.)
TEST(BellwortStateful, CraftedFilesDecodeAsTheFfmpegCommandAtAnyPosition) {
  aiff_test::TempDir dir;
  struct Case {
    std::string compression;
    int16_t channels;
    double rate;
  };
  // QCELP's packets go to FFmpeg's decoder one by one, G.726's, SDX2's and
  // ADP4's in runs of whole blocks, as FFmpeg's demuxer would cut them.
  const Case cases[] = {{"G722", 1, 16000}, {"Qclp", 1, 8000},  {"G726", 1, 8000},
                        {"SDX2", 1, 22050}, {"ADP4", 1, 22050}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compression);
    std::string path =
        dir.Write(c.compression + ".aifc",
                  aiff_test::SimpleFile(c.channels, 16, c.rate, aiff_test::RandomBytes(30000, 4),
                                        c.compression, 1000));
    const std::vector<float> reference = bellwort_test::FfmpegDecode(path);
    const int64_t frames = static_cast<int64_t>(reference.size()) / c.channels;
    ASSERT_GT(frames, 20000);
    Bellwort::Decoder decoder;
    imFileInfoRec8 info{};
    ASSERT_EQ(decoder.Open(Wide(path), &info), HostResult::Ok);
    EXPECT_EQ(Value(info.duration), frames);
    std::vector<std::vector<float>> out;
    ASSERT_EQ(Read(decoder, c.channels, 0, static_cast<uint32_t>(frames + 7), out), HostResult::Ok);
    EXPECT_EQ(FirstMismatch(out, reference, c.channels, 0, frames + 7), -1);
    std::mt19937 random(77);
    for (int i = 0; i < 40; ++i) {
      int64_t position = std::uniform_int_distribution<int64_t>(0, frames)(random);
      uint32_t size = std::uniform_int_distribution<uint32_t>(1, 5000)(random);
      ASSERT_EQ(Read(decoder, c.channels, position, size, out), HostResult::Ok);
      ASSERT_EQ(FirstMismatch(out, reference, c.channels, position, size), -1)
          << position << " + " << size;
    }
  }
}

// Cut short inside their last block, the stateful codecs report the frames
// the ffmpeg command decodes from what is left, and every one of them is
// decoded, none made up as silence.
TEST(BellwortStateful, CraftedFilesCutShortReportOnlyTheFramesTheDataHolds) {
  aiff_test::TempDir dir;
  struct Case {
    std::string compression;
    int16_t channels;
    double rate;
  };
  const Case cases[] = {{"G722", 1, 16000}, {"Qclp", 1, 8000},  {"G726", 1, 8000},
                        {"SDX2", 1, 22050}, {"ADP4", 1, 22050}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compression);
    Bytes bytes = aiff_test::SimpleFile(c.channels, 16, c.rate, aiff_test::RandomBytes(30001, 4),
                                        c.compression, 100000);
    bytes.resize(bytes.size() - 8);
    std::string path = dir.Write(c.compression + "-cut.aifc", bytes);
    const std::vector<float> reference = bellwort_test::FfmpegDecode(path);
    const int64_t frames = static_cast<int64_t>(reference.size()) / c.channels;
    ASSERT_GT(frames, 1000);
    Bellwort::Decoder decoder;
    imFileInfoRec8 info{};
    ASSERT_EQ(decoder.Open(Wide(path), &info), HostResult::Ok);
    EXPECT_EQ(Value(info.duration), frames);
    std::vector<std::vector<float>> out;
    ASSERT_EQ(Read(decoder, c.channels, frames - 500, 500, out), HostResult::Ok);
    EXPECT_EQ(FirstMismatch(out, reference, c.channels, frames - 500, 500), -1);
    ASSERT_EQ(Read(decoder, c.channels, 0, static_cast<uint32_t>(frames), out), HostResult::Ok);
    EXPECT_EQ(FirstMismatch(out, reference, c.channels, 0, frames), -1);
  }
}

// Every frame of the packet codecs: a QDesign Music file of the public test
// collection (COMM: 4 packets of 8,192 frames, one 2,224-byte block), whose
// FORM size leaves out its 64-byte setup chunk and so ends inside the sound
// data, and a G.726 file made so, report and deliver the frames the ffmpeg
// command decodes from the whole sound chunk.
TEST(BellwortStateful, PacketCodecsDecodeEveryFrameOfTheirSoundChunk) {
  aiff_test::TempDir dir;
  Bytes g726 = aiff_test::SimpleFile(1, 16, 8000, aiff_test::RandomBytes(9000, 6), "G726", 9000);
  {
    // Lower the FORM size by 64: it ends inside the sound data, which ends
    // the file.
    uint32_t form = static_cast<uint32_t>(g726[4]) << 24 | g726[5] << 16 | g726[6] << 8 | g726[7];
    form -= 64;
    for (int i = 0; i < 4; ++i) g726[4 + i] = static_cast<uint8_t>(form >> (24 - 8 * i));
  }
  struct Case {
    std::string path;
    int channels;
    int64_t frames;  // -1: what the ffmpeg command decodes
  };
  const Case cases[] = {
      {tool_paths::SourceDir() + "/tests/support/fixtures/qdmc-stereo-1s.aifc", 2, 32768},
      {dir.Write("g726-short-form.aifc", g726), 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::vector<float> reference = bellwort_test::FfmpegDecode(c.path);
    const int64_t frames = static_cast<int64_t>(reference.size()) / c.channels;
    if (c.frames >= 0) {
      ASSERT_EQ(frames, c.frames);
    }
    Bellwort::Decoder decoder;
    imFileInfoRec8 info{};
    ASSERT_EQ(decoder.Open(Wide(c.path), &info), HostResult::Ok);
    EXPECT_EQ(Value(info.duration), frames);
    std::vector<std::vector<float>> out;
    ASSERT_EQ(Read(decoder, c.channels, 0, static_cast<uint32_t>(frames + 5), out), HostResult::Ok);
    EXPECT_EQ(FirstMismatch(out, reference, c.channels, 0, frames + 5), -1);
    ASSERT_EQ(Read(decoder, c.channels, frames - 3000, 3000, out), HostResult::Ok);
    EXPECT_EQ(FirstMismatch(out, reference, c.channels, frames - 3000, 3000), -1);
  }
}

// A decoder that delivers another channel count than COMM's (FFmpeg's G.722
// decoder is mono only) would give frames of another shape than the file's:
// the file is refused, and no channel or frame count is reported for it.
TEST(BellwortStateful, ChannelsTheDecoderCannotDeliverAreRefused) {
  aiff_test::TempDir dir;
  for (int16_t channels : {2, 3}) {
    SCOPED_TRACE(channels);
    std::string path = dir.Write(
        "g722.aifc",
        aiff_test::SimpleFile(channels, 16, 16000, aiff_test::RandomBytes(17640, 4), "G722", 8820));
    Bellwort::Decoder decoder;
    imFileInfoRec8 info;
    std::memset(&info, kMarker, sizeof info);
    EXPECT_EQ(decoder.Open(Wide(path), &info), HostResult::BadFile);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
    EXPECT_TRUE(
        std::all_of(bytes, bytes + sizeof info, [](unsigned char b) { return b == kMarker; }));
  }
}

// What the host is told of each coding: the sample type of the info record
// and the description's name of the stored samples, as the codec table gives
// them. Integers are named by their width in whole bytes and their byte
// order (one byte as big-endian), floats by width; a codec by its own name.
TEST(BellwortCodecs, SampleTypeAndDescriptionNameEveryCoding) {
  aiff_test::TempDir dir;
  struct Case {
    std::string compression;
    int16_t bits;
    HostSampleType type;
    std::string text;
  };
  const std::string be = "-bit Integer (Big-Endian)";
  const std::string le = "-bit Integer (Little-Endian)";
  const Case cases[] = {
      {"", 8, HostSampleType::Int8, "8" + be},
      {"", 12, HostSampleType::Int16BE, "16" + be},
      {"NONE", 24, HostSampleType::Int24BE, "24" + be},
      {"twos", 32, HostSampleType::Int32BE, "32" + be},
      {"sowt", 8, HostSampleType::Int8, "8" + be},
      {"sowt", 16, HostSampleType::Int16LE, "16" + le},
      {"sowt", 24, HostSampleType::Int24LE, "24" + le},
      {"42n1", 8, HostSampleType::Int8, "8" + be},
      {"42n1", 24, HostSampleType::Int24LE, "24" + le},
      {"23ni", 20, HostSampleType::Int24LE, "24" + le},
      {"23ni", 32, HostSampleType::Int32LE, "32" + le},
      {"in24", 16, HostSampleType::Int24BE, "24" + be},
      {"in32", 8, HostSampleType::Int32BE, "32" + be},
      {"fl32", 32, HostSampleType::Float32BE, "32-bit Floating Point (IEEE) (Big-Endian)"},
      {"fl64", 64, HostSampleType::Other, "64-bit Floating Point (IEEE) (Big-Endian)"},
      {"raw ", 8, HostSampleType::UInt8, "8-bit Unsigned Integer (Offset Binary)"},
      {"ulaw", 16, HostSampleType::Other, "\xCE\xBC-law 2:1"},
      {"ULAW", 16, HostSampleType::Other, "\xCE\xBC-law 2:1"},
      {"alaw", 16, HostSampleType::Other, "A-law 2:1"},
      {"ima4", 16, HostSampleType::Other, "IMA 4:1 ADPCM"},
      {"GSM ", 16, HostSampleType::Other, "GSM 6.10"},
      {"MAC3", 16, HostSampleType::Other, "MACE 3:1"},
      {"MAC6", 16, HostSampleType::Other, "MACE 6:1"},
      {"G722", 16, HostSampleType::Other, "G.722 ADPCM"},
      {"Qclp", 16, HostSampleType::Other, "QCELP / PureVoice"},
      {"G726", 16, HostSampleType::Other, "G.726 ADPCM little-endian"},
      {"SDX2", 16, HostSampleType::Other, "DPCM Squareroot-Delta-Exact"},
      {"ADP4", 16, HostSampleType::Other, "ADPCM IMA Westwood"},
      {"DWVW", 16, HostSampleType::Other, "Unknown Codec"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compression + " " + std::to_string(c.bits));
    const std::string path = dir.Write(
        "coding-" + std::to_string(index++) + (c.compression.empty() ? ".aif" : ".aifc"),
        aiff_test::SimpleFile(1, c.bits, 22050, aiff_test::RandomBytes(24000, 5), c.compression,
                              3000));
    Bellwort::Decoder decoder;
    imFileInfoRec8 info{};
    ASSERT_EQ(decoder.Open(Wide(path), &info), HostResult::Ok);
    EXPECT_EQ(static_cast<HostSampleType>(Value(info.sampleType)), c.type);
    char buffer[256];
    imAnalysisRec record{};
    record.bufferSize = sizeof buffer;
    record.buffer = buffer;
    ASSERT_EQ(decoder.OnAnalysis(&record), HostResult::Ok);
    EXPECT_EQ(std::string(buffer), "Audio IFF " + c.text + "\nNone");
  }
}
