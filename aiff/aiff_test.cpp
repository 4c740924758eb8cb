#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "aiff/byte_reader.h"
#include "aiff/bytes.h"
#include "aiff/channel_layout.h"
#include "aiff/chunk_walk.h"
#include "aiff/common_chunk.h"
#include "aiff/compression_type.h"
#include "aiff/container_scan.h"
#include "aiff/extended_rate.h"
#include "aiff/sound_data.h"
#include "aiff/utf8_cut.h"
#include "support/aiff_writer.h"

namespace aiff {
namespace {

using aiff_test::Bytes;

// A source that counts its reads and fails every read at or after failAt.
class CountingSource final : public ByteSource {
 public:
  CountingSource(const Bytes& bytes, uint64_t failAt = UINT64_MAX)
      : memory_(bytes.data(), bytes.size()), failAt_(failAt) {}
  int64_t ReadAt(uint64_t position, void* buffer, size_t count) override {
    ++reads;
    if (position + count > failAt_) return -5;
    return memory_.ReadAt(position, buffer, count);
  }
  int reads = 0;

 private:
  MemorySource memory_;
  uint64_t failAt_;
};

TEST(AiffBytes, BigEndianFieldsAndCodes) {
  const uint8_t bytes[] = {0x80, 0x01, 0xFF, 0xFE};
  EXPECT_EQ(BE32(bytes), 0x8001FFFEu);
  EXPECT_EQ(BE16(bytes + 2), 0xFFFEu);
  EXPECT_EQ(BE16Signed(bytes + 2), -2);
  EXPECT_EQ(FourCC("COMM"), 0x434F4D4Du);
  EXPECT_EQ(FourCCAt("fl32"), FourCC("fl32"));
  EXPECT_NE(FourCC("fl32"), FourCC("FL32"));
}

// Every read through the window equals the bytes themselves, wherever it
// starts and however long it is; reads at the end come up short.
TEST(AiffBufferedReader, ReadsEqualTheSource) {
  const Bytes data = aiff_test::RandomBytes(1000, 5);
  CountingSource source(data);
  BufferedReader reader(source, 64);
  uint32_t seed = 1;
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const uint64_t position = (seed >> 8) % 1100;
    const size_t count = (seed >> 20) % 100;
    std::vector<uint8_t> out(count + 1, 0xCD);
    const int64_t got = reader.Read(position, out.data(), count);
    const size_t expected =
        position >= data.size() ? 0 : std::min<size_t>(count, data.size() - position);
    ASSERT_EQ(got, static_cast<int64_t>(expected)) << position << "+" << count;
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + expected, data.begin() + position));
    EXPECT_EQ(out[expected], 0xCD);
  }
  // Eight-byte steps through one window cost one source read per window.
  CountingSource sequential(data);
  BufferedReader walker(sequential, 256);
  uint8_t header[8];
  for (uint64_t p = 0; p + 8 <= 1000; p += 8) ASSERT_EQ(walker.Read(p, header, 8), 8);
  EXPECT_LE(sequential.reads, 5);
}

TEST(AiffBufferedReader, FailuresAndDescriptors) {
  const Bytes data = aiff_test::RandomBytes(300, 6);
  CountingSource failing(data, 100);
  BufferedReader reader(failing, 64);
  uint8_t out[200];
  EXPECT_EQ(reader.Read(0, out, 8), 8);
  EXPECT_EQ(reader.Read(90, out, 8), -5);
  EXPECT_EQ(reader.Read(0, out, 150), -5) << "a request wider than the window goes to the source";

  const std::string path = aiff_test::WriteNumbered("fd", data);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  FdSource file(fd);
  BufferedReader fromFile(file, 128);
  EXPECT_EQ(fromFile.Read(250, out, 100), 50);
  EXPECT_TRUE(std::equal(out, out + 50, data.begin() + 250));
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << "the descriptor's position stays where it was";
  ::close(fd);
  FdSource closed(fd);
  EXPECT_LT(closed.ReadAt(0, out, 8), 0);
}

struct Visited {
  std::vector<ChunkHeader> headers;
  WalkOutcome outcome;
};

Visited Walk(const Bytes& bytes, uint64_t bound, size_t headerBytes = 8, int stopAfter = -1) {
  MemorySource source(bytes.data(), bytes.size());
  BufferedReader reader(source, 32);
  Visited v;
  v.outcome = WalkChunks(reader, kFirstChunkPosition, bound, headerBytes,
                         [&](const ChunkHeader& h, const uint8_t* raw) {
                           EXPECT_EQ(BE32(raw), h.id);
                           v.headers.push_back(h);
                           return stopAfter < 0 || static_cast<int>(v.headers.size()) < stopAfter;
                         });
  return v;
}

TEST(AiffChunkWalk, HeadersPadBytesAndEnds) {
  aiff_test::FileBuilder b;
  b.Add("NAME", Bytes{'a', 'b', 'c'});  // odd: a pad byte follows
  b.Add("ANNO", Bytes{'x', 'y'});
  b.Add("COMM", Bytes(18, 0));
  const Bytes file = b.Build();
  struct Case {
    const char* name;
    Bytes bytes;
    uint64_t bound;
    size_t headerBytes;
    int stopAfter;
    std::vector<std::pair<uint32_t, uint64_t>> headers;  // id, position
    WalkEnd end;
  };
  Bytes zeroFilled = file;
  zeroFilled.insert(zeroFilled.begin() + 12 + 12, 8, 0);  // eight zero bytes where ANNO stood
  const std::vector<Case> cases = {
      {"to the end of the file",
       file,
       UINT64_MAX,
       8,
       -1,
       {{FourCC("NAME"), 12}, {FourCC("ANNO"), 24}, {FourCC("COMM"), 34}},
       WalkEnd::ShortRead},
      {"a bound that ends at the last header",
       file,
       34 + 8,
       8,
       -1,
       {{FourCC("NAME"), 12}, {FourCC("ANNO"), 24}, {FourCC("COMM"), 34}},
       WalkEnd::Bound},
      {"a bound one byte short of it",
       file,
       34 + 7,
       8,
       -1,
       {{FourCC("NAME"), 12}, {FourCC("ANNO"), 24}},
       WalkEnd::Bound},
      {"more bytes read at each header",
       file,
       UINT64_MAX,
       26,
       -1,
       {{FourCC("NAME"), 12}, {FourCC("ANNO"), 24}, {FourCC("COMM"), 34}},
       WalkEnd::ShortRead},
      {"more bytes than the last header has behind it",
       file,
       UINT64_MAX,
       27,
       -1,
       {{FourCC("NAME"), 12}, {FourCC("ANNO"), 24}},
       WalkEnd::ShortRead},
      {"the visitor stops",
       file,
       UINT64_MAX,
       8,
       2,
       {{FourCC("NAME"), 12}, {FourCC("ANNO"), 24}},
       WalkEnd::Stopped},
      {"a zero-filled header ends the chunks",
       zeroFilled,
       UINT64_MAX,
       8,
       -1,
       {{FourCC("NAME"), 12}},
       WalkEnd::ZeroFill},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Visited v = Walk(c.bytes, c.bound, c.headerBytes, c.stopAfter);
    ASSERT_EQ(v.headers.size(), c.headers.size());
    for (size_t i = 0; i < c.headers.size(); ++i) {
      EXPECT_EQ(v.headers[i].id, c.headers[i].first);
      EXPECT_EQ(v.headers[i].position, c.headers[i].second);
    }
    EXPECT_EQ(v.outcome.end, c.end);
  }
  // A size that reaches past 4 GiB moves the walk forward, never back.
  aiff_test::FileBuilder huge;
  huge.chunks.push_back({"HUGE", Bytes(4, 0), 0xFFFFFFFFu, true});
  Visited v = Walk(huge.Build(), UINT64_MAX);
  ASSERT_EQ(v.headers.size(), 1u);
  EXPECT_EQ(v.headers[0].NextPosition(), uint64_t{12} + 8 + 0xFFFFFFFFu + 1);
  EXPECT_EQ(v.outcome.end, WalkEnd::ShortRead);

  CountingSource failing(file, 30);
  BufferedReader reader(failing, 8);
  WalkOutcome failed = WalkChunks(reader, kFirstChunkPosition, UINT64_MAX, 8,
                                  [](const ChunkHeader&, const uint8_t*) { return true; });
  EXPECT_EQ(failed.end, WalkEnd::ReadFailed);
  EXPECT_EQ(failed.error, -5);
  EXPECT_EQ(failed.position, 24u);
}

TEST(AiffRate, BothRules) {
  struct Case {
    Bytes bytes;
    double full;  // ExtendedToDouble
    float upper;  // ExtendedUpperMantissaToFloat
  };
  const std::vector<Case> cases = {
      {{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100.0, 44100.0f},
      {{0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, 48000.0, 48000.0f},
      {{0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 1.0, 1.0f},
      {{0x40, 0x0D, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}, 32000.0, 32000.0f},
      {{0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, -44100.0, -44100.0f},
      // The whole mantissa counts for the double; for the float bytes 2..5 lie
      // half-way between two floats and round to the even one, and byte 6,
      // which would round upward, is not used.
      {{0x40, 0x0E, 0x80, 0, 0, 0x80, 0x80, 0, 0, 0},
       32768.0 + std::ldexp(1.0, -9) + std::ldexp(1.0, -17),
       32768.0f},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0, 0.0f},
      {{0x7F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}, std::ldexp(1.0, 16383), INFINITY},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtendedToDouble(c.bytes.data()), c.full) << c.full;
    EXPECT_EQ(ExtendedUpperMantissaToFloat(c.bytes.data()), c.upper) << c.full;
  }
  // The largest exponent has no special meaning: the double overflows; a zero
  // mantissa with it gives not a number for the float (0 times infinity).
  const uint8_t huge[10] = {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::isinf(ExtendedToDouble(huge)));
  const uint8_t nan[10] = {0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::isnan(ExtendedUpperMantissaToFloat(nan)));

  for (double rate : {44100.0, 0.01, 1e-30}) EXPECT_TRUE(IsFinitePositiveRate(rate)) << rate;
  for (double rate : {0.0, -0.0, -44100.0, double{INFINITY}, -double{INFINITY}, double{NAN}}) {
    EXPECT_FALSE(IsFinitePositiveRate(rate)) << rate;
  }
}

// The fields of both forms, the compression type only where it was asked for
// and is held, and data too short for the AIFF form.
TEST(AiffCommonChunk, FieldsOfBothForms) {
  aiff_test::Comm c;
  c.channels = -2;  // 0xFFFE as stored
  c.frames = 0x89ABCDEF;
  c.bits = 24;
  c.compression = "sowt";
  const Bytes aifc = aiff_test::CommData(c, true);
  const std::optional<CommonChunk> full = ParseCommonChunk(aifc.data(), aifc.size(), true);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->channels, -2);
  EXPECT_EQ(full->frames, 0x89ABCDEFu);
  EXPECT_EQ(full->sampleSize, 24);
  EXPECT_EQ(ExtendedToDouble(full->rate), 44100.0);
  EXPECT_TRUE(full->hasCompressionType);
  EXPECT_EQ(full->compressionType, FourCC("sowt"));

  for (size_t size : {kCommonChunkBytes, kCompressedCommonChunkBytes - 1}) {
    const std::optional<CommonChunk> shortForm = ParseCommonChunk(aifc.data(), size, true);
    ASSERT_TRUE(shortForm);
    EXPECT_FALSE(shortForm->hasCompressionType);
    EXPECT_EQ(shortForm->compressionType, 0u);
  }
  const std::optional<CommonChunk> plain = ParseCommonChunk(aifc.data(), aifc.size(), false);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->hasCompressionType);
  EXPECT_FALSE(ParseCommonChunk(aifc.data(), kCommonChunkBytes - 1, false));
  EXPECT_FALSE(ParseCommonChunk(nullptr, 0, false));
}

TEST(AiffCommonChunk, CompressionTypesFoldOnlyLetters) {
  EXPECT_EQ(FoldCompressionType(FourCC("dwvw")), FourCC("DWVW"));
  EXPECT_EQ(FoldCompressionType(FourCC("42n1")), FourCC("42N1"));
  EXPECT_EQ(FoldCompressionType(FourCC("raw ")), FourCC("RAW "));
  EXPECT_TRUE(SameCompressionTypeAnyCase(FourCC("In24"), FourCC("iN24")));
  EXPECT_FALSE(SameCompressionTypeAnyCase(FourCC("in24"), FourCC("in32")));
  // Only ASCII letters fold: '@' and '`' sit one below 'A' and 'a'.
  EXPECT_FALSE(SameCompressionTypeAnyCase(FourCC("@@@@"), FourCC("````")));
  EXPECT_EQ(FoldCompressionType(0xE9FF7B00u), 0xE9FF7B00u);
}

// The sound data's extent. Files are described by their FORM size field and
// length, and the sound chunk by its header position, size field and data
// offset; the expected data starts at position + 16 + offset.
TEST(AiffSoundData, ExtentByTheFileAndItsSizeFields) {
  constexpr uint64_t k4G = uint64_t{1} << 32;
  struct Case {
    const char* name;
    uint32_t formSize;
    uint64_t fileSize;
    uint64_t position;
    uint32_t size;
    uint32_t offset;
    uint64_t formEnd;  // expected
    uint64_t bytes;    // expected
    bool last;         // expected
  };
  const Case cases[] = {
      {"honest", 1000 - 8, 1000, 100, 900 - 8, 0, 1000, 900 - 16, false},
      {"offset inside", 1000 - 8, 1000, 100, 900 - 8, 10, 1000, 900 - 26, false},
      {"chunk ends early", 1000 - 8, 1000, 100, 400, 0, 1000, 392, false},
      {"claims more than the file", 1000 - 8, 1000, 100, 5000, 0, 1000, 900 - 16, false},
      {"file cut short, FORM claims more", 5000, 1000, 100, 4900, 0, 1000, 900 - 16, false},
      {"FORM ends inside the file", 600 - 8, 1000, 100, 900 - 8, 0, 600, 500 - 16, false},
      {"FORM ends before the data", 100, 1000, 200, 700, 0, 108, 0, false},
      {"FORM size 0", 0, 1000, 100, 400, 0, 1000, 392, false},
      {"never rewritten", 0, 1000, 100, 0, 0, 1000, 900 - 16, true},
      {"sound size 0 in an honest FORM", 600 - 8, 1000, 100, 0, 0, 600, 500 - 16, true},
      {"offset at the end", 1000 - 8, 1000, 100, 900 - 8, 900 - 16, 1000, 0, false},
      {"offset past the end", 1000 - 8, 1000, 100, 900 - 8, 0xFFFFFFF0u, 1000, 0, false},
      {"header only", 1000 - 8, 1000, 992, 0, 0, 1000, 0, true},
      {"header past the end", 1000 - 8, 1000, 1200, 100, 0, 1000, 0, false},
      {"past 4 GiB, both sizes wrapped", static_cast<uint32_t>(6 * k4G / 4 - 8), 6 * k4G / 4, 54,
       static_cast<uint32_t>(6 * k4G / 4 - 62), 0, 6 * k4G / 4, 6 * k4G / 4 - 70, true},
      {"past 4 GiB, sound size wrapped, FORM 0", 0, 3 * k4G, 54,
       static_cast<uint32_t>(3 * k4G - 62), 0, 3 * k4G, 3 * k4G - 70, true},
      // A size that agrees with nothing modulo 2^32 is taken as stated.
      {"past 4 GiB, sizes honest", 2000 - 8, 5 * k4G, 54, 1000, 0, 2000, 992, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t formEnd = FormEnd(c.formSize, c.fileSize);
    EXPECT_EQ(formEnd, c.formEnd);
    const SoundData sound = LocateSoundData(c.position, c.size, c.offset, formEnd);
    EXPECT_EQ(sound.start, c.position + 16 + c.offset);
    EXPECT_EQ(sound.bytes, c.bytes);
    EXPECT_EQ(SoundChunkIsLast(c.position, c.size, formEnd), c.last);
    EXPECT_LE(SoundChunkEnd(c.position, c.size, formEnd), std::max(formEnd, c.position + 8));
  }
  const SoundData odd{100, 4 * 7 + 3};
  EXPECT_EQ(odd.Frames(4), 7);
  EXPECT_EQ(odd.Frames(0), 0);
  EXPECT_EQ(odd.Frames(-4), 0);
  EXPECT_EQ(odd.End(), 131u);
}

// The walk that finds the first sound chunk inside the FORM and its data.
// The one scan: the first sound chunk and its data by the length rule, the
// first COMM and CHAN, inside the FORM; under the legacy rules past its end.
// COMM's count of a unit codec read as its writer meant it: a frame count
// inside the last unit cuts its padding, a count of the units (which wins for
// one unit) and any other count give every frame of every unit.
TEST(AiffSoundData, UnitStreamFramesAsTheWriterMeantThem) {
  struct Case {
    int64_t units, unitFrames;
    uint32_t comm;
    int64_t frames;
  };
  const Case cases[] = {
      {3, 160, 441, 441},   // libsndfile's GSM 6.10
      {3, 160, 480, 480},   // a frame count of whole units
      {3, 160, 321, 321},   // the smallest frame count inside the last unit
      {3, 160, 320, 480},   // ends before the last unit: no reading fits
      {3, 160, 481, 480},   // more than the data holds
      {3, 160, 3, 480},     // a count of the units (the other writers)
      {3, 160, 0, 480},     // a header never rewritten
      {7, 64, 7, 448},      // IMA 4:1, 441 frames, as every writer stores it
      {1, 160, 1, 160},     // one unit: both readings fit, the units' wins
      {1, 160, 100, 100},   // one unit holding 100 frames
      {1, 1, 1, 1},         // PCM: every count gives the data's frames
      {100, 1, 60, 100},
      {100, 1, 99, 100},
      {0, 160, 5, 0},       // no whole unit
      {4, 0, 5, 0},
      {0x40000000, 160, 0xFFFFFFFFu, 0x40000000LL * 160},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(aiff::UnitStreamFrames(c.units, c.unitFrames, c.comm), c.frames)
        << c.units << " x " << c.unitFrames << ", COMM " << c.comm;
  }
}

TEST(AiffContainerScan, FindsTheChunksEveryReaderReads) {
  const Bytes samples = aiff_test::RandomBytes(40, 2);
  aiff_test::Comm comm;
  comm.frames = 10;
  struct Case {
    const char* name;
    Bytes file;
    ScanRules rules;
    bool found;  // a sound chunk with its data offset
    uint64_t position;
    uint64_t bytes;
    uint64_t commAt = 0;  // 0: no COMM
    uint64_t chanAt = 0;  // 0: no CHAN
  };
  const ScanRules form = ScanRules::Form();
  const ScanRules legacy = ScanRules::Legacy();
  std::vector<Case> cases;
  {
    aiff_test::FileBuilder b;
    b.Add("COMM", aiff_test::CommData(comm, false)).Add("SSND", aiff_test::SsndData(samples, 4));
    cases.push_back({"COMM, then SSND", b.Build(), form, true, 38, 40, 12});
  }
  {
    aiff_test::FileBuilder b;
    b.Add("SSND", aiff_test::SsndData(samples)).Add("COMM", aiff_test::CommData(comm, false));
    b.Add("CHAN", Bytes(12, 0)).Add("SSND", aiff_test::SsndData(Bytes(8, 0)));
    b.Add("CHAN", Bytes(12, 0));
    const Bytes file = b.Build();
    cases.push_back({"the first of two, before COMM", file, form, true, 12, 40, 68, 94});
    cases.push_back({"the same, no CHAN asked for", file, legacy, true, 12, 40, 68, 0});
  }
  {
    aiff_test::FileBuilder b;
    b.formSizeOverride = 0;
    b.Add("COMM", aiff_test::CommData(comm, false)).Add("SSND", aiff_test::SsndData(samples));
    b.chunks.back().sizeOverride = 0;
    cases.push_back({"FORM and SSND sizes never rewritten", b.Build(), form, true, 38, 40, 12});
  }
  {
    aiff_test::FileBuilder b;
    b.Add("COMM", aiff_test::CommData(comm, false)).Add("SSND", aiff_test::SsndData(samples));
    b.formSizeOverride = 4 + 26;
    const Bytes file = b.Build();
    cases.push_back({"SSND past the FORM's end", file, form, false, 0, 0, 12});
    // The legacy walk finds it; its data still ends with the FORM.
    cases.push_back({"SSND past the FORM's end, legacy walk", file, legacy, true, 38, 0, 12});
  }
  {
    aiff_test::FileBuilder b;
    b.Add("COMM", aiff_test::CommData(comm, false)).Add("SSND", Bytes(4, 0));
    b.Add("ANNO", Bytes(8, 0));
    const Bytes file = b.Build();
    cases.push_back({"no room for the data offset", file, form, false, 0, 0, 12});
    // The legacy walk reads the fields wherever the file holds them.
    cases.push_back({"no room for the data offset, legacy walk", file, legacy, true, 38, 0, 12});
  }
  {
    aiff_test::FileBuilder b;
    b.formId = "RIFF";
    b.Add("COMM", aiff_test::CommData(comm, false)).Add("SSND", aiff_test::SsndData(samples));
    const Bytes file = b.Build();
    cases.push_back({"not a FORM", file, form, false, 0, 0});
    cases.push_back({"not a FORM, legacy walk", file, legacy, true, 38, 40, 12});
  }
  {
    // A header with no byte behind it inside the FORM is not walked.
    aiff_test::FileBuilder b;
    b.Add("SSND", aiff_test::SsndData(samples)).Add("COMM", Bytes{});
    cases.push_back({"a COMM header that ends the FORM", b.Build(), form, true, 12, 40});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(c.file.data(), c.file.size());
    BufferedReader reader(source);
    const ContainerScan scan = ScanContainer(reader, c.file.size(), c.rules);
    EXPECT_EQ(scan.formEnd, FormEnd(BE32(c.file.data() + 4), c.file.size()));
    EXPECT_EQ(scan.comm ? scan.comm->position : 0, c.commAt);
    EXPECT_EQ(scan.chan ? scan.chan->position : 0, c.chanAt);
    ASSERT_EQ(scan.sound && scan.soundFieldsRead, c.found);
    if (!c.found) continue;
    EXPECT_EQ(scan.sound->position, c.position);
    EXPECT_EQ(scan.data.bytes, c.bytes);
  }
}

// The COMM bytes the scan holds: as far as the chunk holds them inside the
// FORM, as far as the file holds them under the legacy rules.
TEST(AiffContainerScan, CommBytesHeld) {
  aiff_test::Comm comm;
  comm.compression = "sowt";
  aiff_test::FileBuilder b;
  b.formType = "AIFC";
  b.Add("COMM", aiff_test::CommData(comm, true)).Add("SSND", aiff_test::SsndData(Bytes(8, 0)));
  Bytes file = b.Build();
  file[12 + 7] = 20;  // a COMM of 20 bytes: the type is cut
  MemorySource source(file.data(), file.size());
  BufferedReader reader(source);
  const ContainerScan inside = ScanContainer(reader, file.size(), ScanRules::Form());
  EXPECT_EQ(inside.commHeld, 20u);
  EXPECT_FALSE(inside.Common()->hasCompressionType);
  const ContainerScan legacy = ScanContainer(reader, file.size(), ScanRules::Legacy());
  EXPECT_EQ(legacy.commHeld, kScannedCommBytes);
  EXPECT_EQ(legacy.Common()->compressionType, FourCC("sowt"));
}

// The one table from compression type to stored form.
TEST(AiffCompressionType, TableRowsAndStoredForms) {
  using N = StoredNumber;
  struct Case {
    const char* type;
    bool anyCase;
    int sampleSize;
    bool row;
    Coding coding;
    std::optional<StoredSampleForm> form;
  };
  const Case cases[] = {
      {"NONE", false, 16, true, Coding::Pcm, StoredSampleForm{N::SignedInteger, true, 2}},
      {"NONE", false, 12, true, Coding::Pcm, StoredSampleForm{N::SignedInteger, true, 2}},
      {"NONE", false, 0, true, Coding::Pcm, std::nullopt},
      {"NONE", false, 33, true, Coding::Pcm, std::nullopt},
      {"none", false, 16, false, Coding::Pcm, std::nullopt},
      {"none", true, 16, true, Coding::Pcm, StoredSampleForm{N::SignedInteger, true, 2}},
      {"sowt", false, 24, true, Coding::Pcm, StoredSampleForm{N::SignedInteger, false, 3}},
      {"in24", false, 16, true, Coding::Pcm, StoredSampleForm{N::SignedInteger, true, 3}},
      {"in24", false, 0, true, Coding::Pcm, StoredSampleForm{N::SignedInteger, true, 3}},
      {"IN32", true, 8, true, Coding::Pcm, StoredSampleForm{N::SignedInteger, true, 4}},
      {"fl32", false, 64, true, Coding::Pcm, StoredSampleForm{N::Float, true, 4}},
      {"FL64", true, 0, true, Coding::Pcm, StoredSampleForm{N::Float, true, 8}},
      {"raw ", false, 16, true, Coding::Pcm, StoredSampleForm{N::UnsignedInteger, true, 1}},
      {"42n1", false, 24, true, Coding::Pcm, StoredSampleForm{N::SignedInteger, false, 3}},
      {"ULAW", true, 16, true, Coding::MuLaw, std::nullopt},
      {"ima4", false, 16, true, Coding::Ima4, std::nullopt},
      {"gsm ", true, 0, true, Coding::Gsm610, std::nullopt},
      {"dwvw", true, 16, true, Coding::Dwvw, std::nullopt},
      {"abcd", true, 16, false, Coding::Pcm, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + (c.anyCase ? " any case" : ""));
    const CompressionForm* row = FindCompression(FourCCAt(c.type), c.anyCase);
    ASSERT_EQ(row != nullptr, c.row);
    if (!row) continue;
    EXPECT_EQ(row->coding, c.coding);
    const std::optional<StoredSampleForm> form = StoredFormFor(*row, c.sampleSize);
    ASSERT_EQ(form.has_value(), c.form.has_value());
    if (!form) continue;
    EXPECT_EQ(form->number, c.form->number);
    EXPECT_EQ(form->bigEndian, c.form->bigEndian);
    EXPECT_EQ(form->bytesPerSample, c.form->bytesPerSample);
  }
  EXPECT_EQ(FindCompression(0, false), &UncompressedForm()) << "four zero bytes: plain samples";
}

// Every reader serves the same rates: finite, positive, at most 2^32 - 1 Hz
// by the rate's full value.
TEST(AiffRate, ServableRates) {
  const std::pair<Bytes, bool> cases[] = {
      {{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, true},
      {{0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, true},
      {{0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0}, false},  // 2^32 - 1/2
      {{0x40, 0x1F, 0x80, 0, 0, 0, 0, 0, 0, 0}, false},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {{0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, false},
      {{0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {{0x7F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}, false},
  };
  for (const auto& [bytes, servable] : cases) {
    EXPECT_EQ(IsServableRate(bytes.data()), servable) << ExtendedToDouble(bytes.data());
  }
}

std::vector<uint32_t> Codes(const AudioChannelLayout& layout) {
  std::vector<uint32_t> out;
  for (const auto& d : layout) out.push_back(d.label);
  return out;
}

TEST(AiffChannelLayout, CoreAudioLabels) {
  using L = ChannelLabel;
  const std::pair<uint32_t, ChannelLabel> cases[] = {
      {0, L::None},
      {1, L::Left},
      {3, L::Center},
      {4, L::LowFrequencyEffects},
      {7, L::LeftOfCenter},
      {9, L::CenterSurround},
      {13, L::VerticalHeightLeft},
      {14, L::VerticalHeightCenter},
      {15, L::VerticalHeightRight},
      {17, L::TopBackCenter},
      {18, L::TopBackRight},
      {19, L::None},
      {32, L::None},
      {33, L::RearSurroundLeft},
      {35, L::LeftWide},
      {37, L::LowFrequencyEffects2},
      {39, L::RightTotal},
      {40, L::None},
      {200, L::AmbisonicW},
      {203, L::AmbisonicZ},
      {204, L::None},
      {301, L::Left},
      {302, L::Right},
      {0xFFFFFFFF, L::None},
  };
  for (const auto& [label, position] : cases)
    EXPECT_EQ(LabelOfCoreAudioLabel(label), position) << label;
}

TEST(AiffChannelLayout, ChanAndDefaults) {
  const Bytes bitmap = aiff_test::ChanData(kLayoutTagUseBitmap, 0x5, {});
  auto layout = LayoutFromChan(bitmap.data(), bitmap.size(), 3);
  ASSERT_TRUE(layout);
  EXPECT_EQ(Codes(*layout), (std::vector<uint32_t>{100, 102, 0}));
  const Bytes described = aiff_test::ChanData(kLayoutTagUseDescriptions, 0, {5, 6, 7});
  layout = LayoutFromChan(described.data(), described.size(), 2);
  ASSERT_TRUE(layout);
  EXPECT_EQ(Codes(*layout), (std::vector<uint32_t>{104, 105}));
  const Bytes stereoTag = aiff_test::ChanData((101u << 16) | 2, 0, {});
  EXPECT_FALSE(LayoutFromChan(stereoTag.data(), stereoTag.size(), 2))
      << "a predefined tag names a layout";
  layout = LayoutFromChan(nullptr, 0, 2);
  ASSERT_TRUE(layout) << "no data reads as tag 0 with no descriptions";
  EXPECT_EQ(Codes(*layout), (std::vector<uint32_t>{0, 0}));
  EXPECT_TRUE(LayoutFromChan(described.data(), described.size(), -3)->empty());

  EXPECT_EQ(Codes(DefaultLayout(6, true)), (std::vector<uint32_t>{100, 107, 102, 101, 108, 106}));
  EXPECT_EQ(Codes(DefaultLayout(6, false)), (std::vector<uint32_t>(6, 0)));
  EXPECT_EQ(Codes(DefaultLayout(2, false)), (std::vector<uint32_t>{100, 101}));
  EXPECT_TRUE(DefaultLayout(-1, true).empty());
}

TEST(AiffUtf8Cut, NeverSplitsACharacter) {
  // "a" (1 byte), "ß" (2), "€" (3), "𝄞" (4), "z" (1).
  const std::string text = "a\xC3\x9F\xE2\x82\xAC\xF0\x9D\x84\x9Ez";
  struct Case {
    int64_t capacity;
    size_t length;
  };
  const Case cases[] = {{-5, 0}, {0, 0}, {1, 0}, {2, 1},  {3, 1},   {4, 3},   {5, 3},   {6, 3},
                        {7, 6},  {8, 6}, {9, 6}, {10, 6}, {11, 10}, {12, 11}, {100, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    EXPECT_EQ(Utf8CutLength(text, c.capacity), c.length);
    std::string buffer(16, '#');
    EXPECT_EQ(CopyUtf8Cut(text, buffer.data(), c.capacity), c.length);
    if (c.capacity < 1) {
      EXPECT_EQ(buffer, std::string(16, '#')) << "no room at all: nothing written";
    } else {
      EXPECT_EQ(buffer.substr(0, c.length + 1), text.substr(0, c.length) + std::string(1, '\0'));
      EXPECT_EQ(buffer.substr(c.length + 1), std::string(15 - c.length, '#'));
    }
  }
  // Room for the terminator but not for the first character: an empty text.
  char buffer[3] = {'#', '#', '#'};
  EXPECT_EQ(CopyUtf8Cut("\xE2\x82\xAC", buffer, 3), 0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], '#');
  EXPECT_EQ(CopyUtf8Cut("abc", nullptr, 8), 0u);
}

}  // namespace
}  // namespace aiff
