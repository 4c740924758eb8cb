#include "legacy/chunk_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

#include "qelcore/qelcore.h"
#include "support/aiff_writer.h"
#include "transfer/audio_handler.h"
#include "ulm/ulm_file.h"

namespace Sonolith {
namespace {

using aiff_test::Bytes;
using aiff_test::Comm;
using aiff_test::CommData;
using aiff_test::FileBuilder;
using aiff_test::SharedDir;
using aiff_test::SsndData;
using T = HostSampleType;

struct Parsed {
  int32_t result = -99;
  float rate = -5.0f;
  int32_t type = -5;
  std::unique_ptr<AudioHandler> handler = std::make_unique<AudioHandler>();
};

Parsed Parse(const Bytes& bytes) {
  std::string path = aiff_test::WriteNumbered("p", bytes);
  Ulm::File file;
  EXPECT_GE(file.Create(qelcore::utility::UTF8to16(path), 1, 1, 8, 1, false), 0);
  Parsed p;
  p.result = static_cast<int32_t>(ParseAIFFHeader(&file, *p.handler, p.rate, p.type));
  return p;
}

Comm MakeComm(int16_t channels, int16_t bits, uint32_t frames,
              const std::string& compression = "") {
  Comm c;
  c.channels = channels;
  c.bits = bits;
  c.frames = frames;
  c.compression = compression;
  return c;
}

// A file of the given form with COMM (and SSND holding `frames` frames).
Bytes File(const std::string& form, const Comm& c, uint32_t frameBytes) {
  FileBuilder b;
  b.formType = form;
  b.Add("COMM", CommData(c, form == "AIFC"));
  b.Add("SSND", SsndData(Bytes(size_t{c.frames} * frameBytes, 0)));
  return b.Build();
}

TEST(ChunkParserTest, EncodingTable) {
  struct Case {
    const char* form;
    const char* compression;
    int16_t bits;
    int32_t result;
    uint32_t bytesPerSample;
    T type;
  };
  const std::vector<Case> cases = {
      {"AIFF", "", 8, 0, 1, T::Int8},
      {"AIFF", "", 16, 0, 2, T::Int16BE},
      {"AIFF", "", 24, 0, 3, T::Int24BE},
      {"AIFF", "", 32, 0, 4, T::Int32BE},
      // Sample sizes that are not a multiple of 8 occupy whole bytes.
      {"AIFF", "", 12, 0, 2, T::Int16BE},
      {"AIFF", "", 20, 0, 3, T::Int24BE},
      {"AIFF", "", 1, 0, 1, T::Int8},
      {"AIFF", "", 31, 0, 4, T::Int32BE},
      // No conversion for these sizes: another reader gets the file.
      {"AIFF", "", 0, 34, 0, T::Other},
      {"AIFF", "", 33, 34, 5, T::Other},
      {"AIFF", "", 40, 34, 5, T::Other},
      {"AIFF", "", -16, 34, 0, T::Other},
      {"AIFC", "NONE", 16, 0, 2, T::Int16BE},
      {"AIFC", "NONE", 24, 0, 3, T::Int24BE},
      {"AIFC", "sowt", 8, 0, 1, T::Int8},
      {"AIFC", "sowt", 16, 0, 2, T::Int16LE},
      {"AIFC", "sowt", 24, 0, 3, T::Int24LE},
      {"AIFC", "sowt", 32, 0, 4, T::Int32LE},
      {"AIFC", "sowt", 12, 0, 2, T::Int16LE},
      {"AIFC", "sowt", 48, 34, 6, T::Other},
      {"AIFC", "in24", 16, 0, 3, T::Int24BE},
      {"AIFC", "in24", 0, 0, 3, T::Int24BE},
      {"AIFC", "fl32", 16, 0, 4, T::Float32BE},
      {"AIFC", "fl32", 32, 0, 4, T::Float32BE},
      {"AIFC", "FL32", 32, 30, 4, T::Other},
      {"AIFC", "IN24", 24, 30, 3, T::Other},
      {"AIFC", "in32", 32, 30, 4, T::Other},
      {"AIFC", "ulaw", 16, 30, 2, T::Other},
      {"AIFC", "fl64", 64, 30, 8, T::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.form) + " " + c.compression + " " + std::to_string(c.bits));
    Parsed p = Parse(File(c.form, MakeComm(2, c.bits, 10, c.compression), 2 * c.bytesPerSample));
    EXPECT_EQ(p.result, c.result);
    if (c.result == 30) {
      EXPECT_EQ(p.type, -5) << "sample type untouched";
      continue;
    }
    EXPECT_EQ(p.handler->bytesPerSample, c.bytesPerSample);
    EXPECT_EQ(p.type, static_cast<int32_t>(c.type));
    if (c.result == 0) {
      EXPECT_EQ(p.handler->sampleType(), c.type);
      EXPECT_EQ(p.handler->channelCount(), 2u);
      EXPECT_EQ(p.handler->outputChannelCount(), 2u);
      EXPECT_EQ(p.handler->totalFrames, 10);
      EXPECT_GT(p.handler->bufferCapacity(), 0);
    }
  }
}

TEST(ChunkParserTest, AifcWithFourZeroCompressionBytesIsUncompressed) {
  Comm c = MakeComm(1, 16, 4, "NONE");
  Bytes data = CommData(c, true);
  std::fill(data.begin() + 18, data.begin() + 22, 0);
  FileBuilder b;
  b.formType = "AIFC";
  b.Add("COMM", data).Add("SSND", SsndData(Bytes(8, 0)));
  Parsed p = Parse(b.Build());
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.type, static_cast<int32_t>(T::Int16BE));
}

TEST(ChunkParserTest, SampleRates) {
  struct Case {
    Bytes rate;
    float want;
  };
  const std::vector<Case> cases = {
      {{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100.0f},
      {{0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, 48000.0f},
      {{0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 1.0f},
      // Bytes 2..5 lie exactly half-way between two floats and round to the
      // even one; byte 6, which would round upward, is not used.
      {{0x40, 0x0E, 0x80, 0x00, 0x00, 0x80, 0x80, 0, 0, 0}, 32768.0f},
      {{0x40, 0x0D, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}, 32000.0f},
      {{0x40, 0x0C, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 11025.0f},
      {{0x3F, 0xF8, 0x80, 0, 0, 0, 0, 0, 0, 0}, 0.0078125f},  // a small rate is still a rate
      // The highest rate served, 2^32 - 1, reported in single precision.
      {{0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 4294967296.0f},
  };
  for (const Case& c : cases) {
    Comm comm = MakeComm(2, 16, 4);
    comm.rateBytes = c.rate;
    Parsed p = Parse(File("AIFF", comm, 4));
    EXPECT_EQ(p.result, 0) << c.want;
    EXPECT_EQ(p.rate, c.want);
  }
}

TEST(ChunkParserTest, ChannelAndRateRejections) {
  struct Case {
    int16_t channels;
    double rate;
    int32_t result;
  };
  for (const Case& c : std::vector<Case>{{0, 44100, 34},
                                         {0, 0, 34},
                                         {-1, 44100, 34},
                                         {-32768, 44100, 34},
                                         {2, 0, 7},
                                         {2, -0.0, 7}}) {
    Comm comm = MakeComm(c.channels, 16, 4);
    comm.rate = c.rate;
    if (std::signbit(c.rate) && c.rate == 0)
      comm.rateBytes = Bytes{0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Parsed p = Parse(File("AIFF", comm, 4));
    EXPECT_EQ(p.result, c.result) << c.channels << " " << c.rate;
    EXPECT_EQ(p.handler->totalFrames, 4) << "frame count written before the checks";
    EXPECT_EQ(p.handler->bufferCapacity(), -1) << "no buffer sized";
  }
  // Rates that describe no sound are refused like a rate of 0, and never
  // written where the host reads the rate.
  const std::vector<std::pair<const char*, Bytes>> impossible = {
      {"-44100", {0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
      {"+inf (beyond single precision)", {0x7F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"-inf", {0xFF, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"NaN (zero mantissa times an infinite power)", {0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"1e20", {0x40, 0x41, 0xAD, 0x78, 0xEB, 0xC5, 0xAC, 0x62, 0, 0}},
      {"2^32 (one past what 32 bits of hertz state)", {0x40, 0x1F, 0x80, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& [name, bytes] : impossible) {
    Comm comm = MakeComm(2, 16, 4);
    comm.rateBytes = bytes;
    Parsed p = Parse(File("AIFF", comm, 4));
    EXPECT_EQ(p.result, 7) << name;
    EXPECT_EQ(p.rate, -5.0f) << name << ": rate untouched";
    EXPECT_EQ(p.handler->bufferCapacity(), -1) << name;
  }
}

TEST(ChunkParserTest, SoundDataPositionAndEnd) {
  Comm c = MakeComm(2, 16, 3);
  FileBuilder b;
  b.Add("COMM", CommData(c, false));
  b.Add("SSND", SsndData(Bytes(12, 1), /*offset=*/6));
  b.Add("ANNO", Bytes{'h', 'i', '!'});
  Parsed p = Parse(b.Build());
  ASSERT_EQ(p.result, 0);
  // FORM 12 + COMM 8+18 = 38: SSND header at 38, data at 38 + 16 + 6.
  EXPECT_EQ(p.handler->dataStart, 38 + 16 + 6);
  EXPECT_EQ(p.handler->dataEnd, 38 + 8 + 8 + 6 + 12);
}

// The frame count is the whole frames the sound data holds, whatever COMM
// states, the data ending with the SSND chunk, the file, or a FORM that ends
// inside the file - the same extent in every reader.
TEST(ChunkParserTest, FrameCountIsTheSoundData) {
  struct Case {
    const char* name;
    uint32_t commFrames;
    std::optional<uint32_t> formSize;  // written instead of the true one
    size_t cutTo;                      // file cut to this many bytes (0: whole)
    uint32_t offset;
    int64_t frames;
    bool ssndLast;                     // no ANNO after the SSND
    std::optional<uint32_t> ssndSize;  // written instead of the true one
  };
  // 2 channels of 16 bits: 4-byte frames; 100 frames of sample data, then an
  // ANNO chunk of 40 bytes. FORM 12 + COMM 26 = 38: SSND data at 54 + offset.
  const Case cases[] = {
      {"the data holds more", 60, std::nullopt, 0, 0, 100, false, std::nullopt},
      {"COMM states no frames", 0, std::nullopt, 0, 0, 100, false, std::nullopt},
      {"the chunk holds fewer", 1000, std::nullopt, 0, 0, 100, false, std::nullopt},
      {"the file is cut inside a frame", 1000, std::nullopt, 54 + 201, 0, 50, false, std::nullopt},
      {"the FORM ends inside the data", 1000, 54 + 81 - 8, 0, 0, 20, false, std::nullopt},
      {"a FORM size of 0 is the rest of the file", 1000, 0u, 0, 0, 100, false, std::nullopt},
      {"a FORM that claims more than the file", 1000, 0xFFFFFFF0u, 0, 0, 100, false, std::nullopt},
      {"an offset at the data's end", 1000, std::nullopt, 0, 400, 0, false, std::nullopt},
      {"an offset past the data", 1000, std::nullopt, 0, 500, 0, false, std::nullopt},
      {"an offset past the FORM's end", 1000, 54 + 40 - 8, 0, 60, 0, false, std::nullopt},
      // A header never rewritten: the sound chunk's size of 0 runs to the end.
      {"the last SSND states 0 bytes", 0, 0u, 0, 0, 100, true, 0u},
      {"the last SSND states 0 bytes, file cut", 0, 0u, 54 + 203, 0, 50, true, 0u},
      {"an odd final byte", 1000, std::nullopt, 54 + 401, 0, 100, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileBuilder b;
    b.formSizeOverride = c.formSize;
    b.Add("COMM", CommData(MakeComm(2, 16, c.commFrames), false));
    Bytes ssnd = SsndData(Bytes(400, 1));
    ssnd[3] = static_cast<uint8_t>(c.offset);
    ssnd[2] = static_cast<uint8_t>(c.offset >> 8);
    if (c.ssndLast) ssnd.push_back(0x55);
    b.Add("SSND", ssnd);
    b.chunks.back().sizeOverride = c.ssndSize;
    if (!c.ssndLast) b.Add("ANNO", Bytes(40, 'a'));
    Bytes file = b.Build();
    if (c.cutTo != 0) file.resize(c.cutTo);
    Parsed p = Parse(file);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.handler->totalFrames, c.frames);
  }
}

// Container layouts that the walk must handle.
TEST(ChunkParserTest, ChunkLayouts) {
  Comm c = MakeComm(1, 16, 2);
  Bytes samples(4, 0x11);
  struct Case {
    const char* name;
    Bytes file;
    int32_t result;
    int64_t dataStart;
    int64_t frames;
  };
  std::vector<Case> cases;
  {
    FileBuilder b;
    b.Add("SSND", SsndData(samples)).Add("COMM", CommData(c, false)).Add("ANNO", Bytes(8, 'a'));
    cases.push_back({"COMM after SSND", b.Build(), 0, 12 + 16, 2});
  }
  {
    FileBuilder b;
    b.Add("NAME", Bytes{'a', 'b', 'c'});  // odd size, pad byte follows
    b.Add("SSND", SsndData(samples)).Add("COMM", CommData(c, false));
    cases.push_back({"odd chunk with pad", b.Build(), 0, 12 + 12 + 16, 2});
  }
  {
    // COMM forms the last 26 bytes: only the short walk finds it.
    FileBuilder b;
    b.Add("SSND", SsndData(samples)).Add("COMM", CommData(c, false));
    cases.push_back({"COMM ends the file", b.Build(), 0, 28, 2});
  }
  {
    FileBuilder b;
    b.formSizeOverride = 4;
    b.Add("COMM", CommData(c, false)).Add("SSND", SsndData(samples));
    // The chunks are found past the FORM's end, but the sound data stops there.
    cases.push_back({"FORM size wrong", b.Build(), 0, 38 + 16, 0});
  }
  {
    FileBuilder b;
    b.formId = "RIFF";
    b.Add("COMM", CommData(c, false)).Add("SSND", SsndData(samples));
    cases.push_back({"not FORM but AIFF", b.Build(), 0, 38 + 16, 2});
  }
  {
    // A COMM chunk after the end of the FORM is found as well.
    FileBuilder b;
    b.Add("SSND", SsndData(samples));
    b.formSizeOverride = 4 + 8 + 12;
    Bytes tail;
    aiff_test::PutId(tail, "COMM");
    aiff_test::PutBE32(tail, 18);
    Bytes d = CommData(c, false);
    tail.insert(tail.end(), d.begin(), d.end());
    b.trailing = tail;
    cases.push_back({"COMM after the FORM", b.Build(), 0, 28, 2});
  }
  {
    FileBuilder b;
    b.formType = "WAVE";
    b.Add("COMM", CommData(c, false)).Add("SSND", SsndData(samples));
    cases.push_back({"other form type", b.Build(), 2, -1, 0});
  }
  {
    FileBuilder b;
    b.Add("SSND", SsndData(samples));
    cases.push_back({"no COMM", b.Build(), 2, -1, 0});
  }
  cases.push_back(
      {"short file", Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'F'}, 2, -1, 0});
  cases.push_back({"empty file", Bytes{}, 2, -1, 0});
  {
    // A chunk size that wraps the 32-bit walk back onto itself ends the walk.
    FileBuilder b;
    b.Add("JUNK", Bytes(4, 0));
    b.chunks.back().sizeOverride = 0xFFFFFFF8u;
    b.Add("COMM", CommData(c, false)).Add("SSND", SsndData(samples));
    cases.push_back({"walk wraps to itself", b.Build(), 2, -1, 0});
  }
  {
    FileBuilder b;
    b.Add("JUNK", Bytes(4, 0));
    b.chunks.back().sizeOverride = 0xFFFFFFFFu;  // would advance by 8 after wrapping
    b.Add("COMM", CommData(c, false)).Add("SSND", SsndData(samples));
    cases.push_back({"walk wraps forward", b.Build(), 2, -1, 0});
  }
  {
    // COMM found, but the walk for SSND cannot get past a chunk beyond 4 GiB.
    FileBuilder b;
    b.Add("COMM", CommData(c, false)).Add("JUNK", Bytes(4, 0));
    b.chunks.back().sizeOverride = 0xFFFFFFF0u;
    b.Add("SSND", SsndData(samples));
    cases.push_back({"SSND beyond 4 GiB", b.Build(), 2, -1, 0});
  }
  {
    // An offset that puts the first frame at 2 GiB, past the end of the file:
    // positions are 64-bit, and the data holds no frame.
    FileBuilder b;
    b.Add("COMM", CommData(c, false));
    Bytes d = SsndData(samples);
    d[0] = 0x80;
    b.Add("SSND", d);
    cases.push_back({"first frame beyond 2 GiB", b.Build(), 0, 38 + 16 + (int64_t{1} << 31), 0});
  }
  {
    // Frames stated but no sound data: not this reader's file.
    FileBuilder b;
    b.Add("COMM", CommData(c, false));
    cases.push_back({"no SSND", b.Build(), 2, -1, 0});
  }
  {
    FileBuilder b;
    b.Add("COMM", CommData(MakeComm(1, 16, 0), false));
    cases.push_back({"no SSND, no frames", b.Build(), 0, 0, 0});
  }
  for (Case& k : cases) {
    SCOPED_TRACE(k.name);
    Parsed p = Parse(k.file);
    EXPECT_EQ(p.result, k.result);
    if (k.result == 0) {
      EXPECT_EQ(p.handler->dataStart, k.dataStart);
      EXPECT_EQ(p.handler->totalFrames, k.frames);
    }
  }
}

TEST(ChunkParserTest, AifcCommOfEighteenBytesIsUncompressed) {
  // An AIFF-C file with an AIFF-sized COMM followed by a chunk whose bytes
  // would otherwise be taken as the compression type.
  Comm c = MakeComm(2, 24, 2);
  FileBuilder b;
  b.formType = "AIFC";
  b.Add("COMM", CommData(c, false)).Add("SSND", SsndData(Bytes(12, 0)));
  Parsed p = Parse(b.Build());
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.type, static_cast<int32_t>(T::Int24BE));
}

TEST(ChunkParserTest, TruncatedAifcCommWithoutCompressionTypeIsRefused) {
  // The AIFF-C COMM states 24 bytes but the file ends 26 bytes after its
  // start: the compression type was never read.
  Comm c = MakeComm(2, 16, 0, "sowt");
  FileBuilder b;
  b.formType = "AIFC";
  b.Add("COMM", CommData(c, true));
  Bytes file = b.Build();
  file.resize(12 + 26);
  Parsed p = Parse(file);
  EXPECT_EQ(p.result, 30);
}

TEST(ChunkParserTest, FindChunkReturnsOffsetAndBytes) {
  Comm c = MakeComm(1, 16, 2);
  FileBuilder b;
  b.Add("NAME", Bytes{'x'}).Add("COMM", CommData(c, false)).Add("SSND", SsndData(Bytes(4, 0)));
  std::string path = SharedDir().Write("find.aif", b.Build());
  Ulm::File file;
  ASSERT_GE(file.Create(qelcore::utility::UTF8to16(path), 1, 1, 8, 1, false), 0);
  uint8_t buffer[32];
  EXPECT_EQ(FindChunk(&file, "COMM", buffer, 26), 12 + 10);
  EXPECT_EQ(std::memcmp(buffer, "COMM", 4), 0);
  EXPECT_EQ(FindChunk(&file, "SSND", buffer, 16), 12 + 10 + 26);
  EXPECT_EQ(FindChunk(&file, "SSND", buffer, 32), 0) << "header too close to the end";
  EXPECT_EQ(FindChunk(&file, "comm", buffer, 26), 0) << "codes are case-sensitive";
  EXPECT_EQ(FindChunk(nullptr, "COMM", buffer, 26), 0);
}

TEST(ChunkParserTest, FramesWiderThanTheRawBufferStillFitOneFill) {
  // 24-bit samples, 30000 channels: 90000 bytes per frame.
  Comm c = MakeComm(30000, 24, 1);
  Parsed p = Parse(File("AIFF", c, 90000));
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.handler->bufferCapacity(), 30000);
}

}  // namespace
}  // namespace Sonolith
