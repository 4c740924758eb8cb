/*
 * Builds small AIFF and AIFF-C files in memory, writes them to disk and opens them through
 * AiffAudioFile, then checks the result code, sample encoding, frame count, chunk records, channel
 * layout and bytes read. Most cases are table rows that go through File or a FileBuilder, then
 * OpenBytes, then the getters. File gives a well-formed COMM and SSND pair, while cases with
 * missing, repeated, cut or oversized chunks drive the builder directly. COMM fields and chunk
 * sizes depend on each other in many rows, so changing one number can move a case to a different
 * check in the open.
 */
#include "aifffile/aiff_audio_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "aiff/extended_rate.h"
#include "support/aiff_writer.h"

namespace Sonolith {
namespace {

using aiff_test::Bytes;
using aiff_test::ChanData;
using aiff_test::Comm;
using aiff_test::CommData;
using aiff_test::FileBuilder;
using aiff_test::SharedDir;
using aiff_test::SsndData;

// Goes through a real file because Open takes a path and has no way in for bytes. The path is
// converted from UTF-8 to UTF-16 for that call. Layouts default to the standard ones, so only
// tests about layouts need to pass the flag.
std::unique_ptr<AiffAudioFile> OpenBytes(const Bytes& bytes, AiffOpenResult& result,
                                         bool standardLayouts = true) {
  std::string path = aiff_test::WriteNumbered("f", bytes);
  return AiffAudioFile::Open(qelcore::utility::UTF8to16(path), standardLayouts, result);
}

// Reduces a layout to its labels in channel order, so a comparison checks both the entry count and
// the order. Other fields of a channel description stay unchecked.
std::vector<uint32_t> Labels(const qelmediatypes::AudioChannelLayout& layout) {
  std::vector<uint32_t> out;
  for (const auto& d : layout) out.push_back(d.label);
  return out;
}

// A file with COMM and SSND; comm.compression non-empty makes it AIFF-C.
Bytes File(const Comm& comm, const Bytes& samples) {
  FileBuilder b;
  // The form type and the shape of the COMM data have to change together: the compression type is
  // read for AIFC, and a plain AIFF COMM ends after the rate.
  b.formType = comm.compression.empty() ? "AIFF" : "AIFC";
  b.Add("COMM", CommData(comm, !comm.compression.empty()));
  b.Add("SSND", SsndData(samples));
  return b.Build();
}

// Leaves the rate at Comm's own default, which StoredEncodings reads back as 44100 Hz. An empty
// compression stands for plain AIFF in the helpers that take this value.
Comm MakeComm(int16_t channels, uint32_t frames, int16_t bits, std::string compression = "") {
  Comm c;
  c.channels = channels;
  c.frames = frames;
  c.bits = bits;
  c.compression = std::move(compression);
  return c;
}

TEST(AiffAudioFileOpen, MissingPathIsFileNotFound) {
  // Starts at Ok, the opposite of the expected outcome, so the check also shows that Open writes
  // the result when it fails.
  AiffOpenResult result = AiffOpenResult::Ok;
  auto file = AiffAudioFile::Open(qelcore::utility::UTF8to16(SharedDir().path() + "/absent.aif"),
                                  true, result);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(result, AiffOpenResult::FileNotFound);
}

// Every failing case gets the code of the first check it fails, in the order
// the open runs them.
TEST(AiffAudioFileOpen, ResultCodesInOrder) {
  struct Case {
    const char* name;
    Bytes bytes;
    AiffOpenResult expected;
  };
  // 400 bytes are exactly 100 frames of 16-bit stereo (100 x 2 x 2), matching the COMM used beside
  // them, so each case fails only for the reason it names.
  const Bytes stereo16(400, 0x11);
  std::vector<Case> cases;

  cases.push_back(
      {"shorter than the FORM header", Bytes{'F', 'O', 'R', 'M', 0, 0}, AiffOpenResult::NotAiff});
  {
    FileBuilder b;
    b.formId = "RIFF";
    b.formType = "WAVE";
    b.Add("fmt ", Bytes(16, 0));
    cases.push_back({"RIFF file", b.Build(), AiffOpenResult::NotAiff});
  }
  {
    FileBuilder b;
    b.formType = "8SVX";
    b.Add("COMM", CommData(MakeComm(2, 100, 16), false));
    cases.push_back({"other FORM type", b.Build(), AiffOpenResult::NotAiff});
  }
  {
    FileBuilder b;
    b.formId = "JUNK";
    b.Add("COMM", CommData(MakeComm(2, 100, 16), false));
    b.Add("SSND", SsndData(stereo16));
    cases.push_back({"form type right, chunk ID not FORM", b.Build(), AiffOpenResult::NotAiff});
  }
  {
    FileBuilder b;
    // Both required chunks are absent here, and the common chunk's code wins because COMM is
    // checked before the sound data.
    b.Add("NAME", Bytes{'x'});
    cases.push_back({"no COMM and no SSND", b.Build(), AiffOpenResult::BadCommonChunk});
  }
  {
    FileBuilder b;
    Bytes comm = CommData(MakeComm(2, 100, 16), false);
    // The fixed COMM fields take 18 bytes: 2 for channels, 4 for frames, 2 for sample size and 10
    // for the rate. At 17 the rate lacks its last byte.
    comm.resize(17);
    b.Add("COMM", comm);
    b.Add("SSND", SsndData(stereo16));
    cases.push_back({"AIFF COMM of 17 bytes", b.Build(), AiffOpenResult::BadCommonChunk});
  }
  {
    FileBuilder b;
    b.formType = "AIFC";
    Bytes comm = CommData(MakeComm(2, 100, 16, "NONE"), true);
    // 22 bytes hold the 18 fixed ones and the complete four-byte compression type, and an AIFF-C
    // COMM of that length is still refused.
    comm.resize(22);
    b.Add("COMM", comm);
    b.Add("SSND", SsndData(stereo16));
    cases.push_back({"AIFC COMM of 22 bytes", b.Build(), AiffOpenResult::BadCommonChunk});
  }
  {
    FileBuilder b;
    Bytes comm = CommData(MakeComm(2, 100, 16), false);
    comm.resize(65537, 0);
    b.Add("COMM", comm);
    b.Add("SSND", SsndData(stereo16));
    cases.push_back({"COMM of 65537 bytes", b.Build(), AiffOpenResult::BadCommonChunk});
  }
  {
    FileBuilder b;
    b.Add("SSND", SsndData(stereo16));
    // Places a complete, valid COMM behind the FORM's stated end. The walk stops at that end, so
    // the file counts as having none. The SSND inside the FORM doesn't change the code, since COMM
    // is checked first.
    b.trailing = [] {
      Bytes t;
      aiff_test::PutId(t, "COMM");
      aiff_test::PutBE32(t, 18);
      Bytes d = CommData(MakeComm(2, 100, 16), false);
      t.insert(t.end(), d.begin(), d.end());
      return t;
    }();
    cases.push_back({"COMM only after the FORM's end", b.Build(), AiffOpenResult::BadCommonChunk});
  }
  cases.push_back({"negative stored channel count",
                   File(MakeComm(static_cast<int16_t>(0x8000), 100, 16), stereo16),
                   AiffOpenResult::BadCommonChunk});
  {
    FileBuilder b;
    b.Add("COMM", CommData(MakeComm(2, 100, 16), false));
    cases.push_back({"frames but no SSND", b.Build(), AiffOpenResult::BadSoundData});
  }
  {
    FileBuilder b;
    b.Add("COMM", CommData(MakeComm(2, 100, 16), false));
    b.Add("SSND", Bytes(7, 0));
    cases.push_back({"SSND of 7 bytes", b.Build(), AiffOpenResult::BadSoundData});
  }
  {
    FileBuilder b;
    // This row and the next each carry two defects. The missing sound data is reported ahead of
    // the sample size or the compression type, which pins the order of those checks.
    b.Add("COMM", CommData(MakeComm(1, 100, 12), false));
    cases.push_back({"12-bit without SSND", b.Build(), AiffOpenResult::BadSoundData});
  }
  {
    FileBuilder b;
    b.formType = "AIFC";
    b.Add("COMM", CommData(MakeComm(1, 100, 16, "ulaw"), true));
    cases.push_back({"unknown compression without SSND", b.Build(), AiffOpenResult::BadSoundData});
  }
  // Type IDs are matched by exact case: "NONE", "sowt", "fl32" and "FL32" open in StoredEncodings,
  // while "none", "SOWT" and "Fl32" are refused here. The 16-bit size and the 400 data bytes are
  // valid, so the type is the only cause.
  for (const char* type : {"none", "twos", "fl64", "ulaw", "alaw", "Fl32", "SOWT"}) {
    cases.push_back(
        {type, File(MakeComm(2, 100, 16, type), stereo16), AiffOpenResult::UnsupportedCompression});
  }
  cases.push_back({"12-bit with SSND", File(MakeComm(1, 100, 12), stereo16),
                   AiffOpenResult::UnsupportedSampleSize});
  cases.push_back({"20-bit with SSND", File(MakeComm(1, 100, 20), stereo16),
                   AiffOpenResult::UnsupportedSampleSize});
  {
    FileBuilder b;
    // A sample size of 0 makes the stated amount of sound (1 channel x 100 frames x 0 bits)
    // nothing, so the absent SSND is accepted and the depth check is the one that fails. The
    // 12-bit row above, with a non-zero amount, stops at the sound data instead.
    b.Add("COMM", CommData(MakeComm(1, 100, 0), false));
    cases.push_back({"0-bit without SSND", b.Build(), AiffOpenResult::UnsupportedSampleSize});
  }
  // "fl32" accepts COMM sizes of 16 and 32 in StoredEncodings although its samples are 4 bytes
  // wide either way, but a declared 64 is refused rather than ignored.
  cases.push_back({"fl32 declaring 64 bits", File(MakeComm(1, 10, 64, "fl32"), Bytes(80, 0)),
                   AiffOpenResult::UnsupportedSampleSize});
  cases.push_back({"negative sample size", File(MakeComm(1, 10, -16), Bytes(20, 0)),
                   AiffOpenResult::UnsupportedSampleSize});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AiffOpenResult result = AiffOpenResult::Ok;
    auto file = OpenBytes(c.bytes, result);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(file, nullptr);
  }
}

// For "in24", "in32" and "fl32", in either case, the type alone fixes the width, so "IN24" with 16
// bits in COMM still gives 3 bytes. For plain AIFF, "NONE", a zero type and "sowt" the width
// follows COMM's sample size.
TEST(AiffAudioFileOpen, StoredEncodings) {
  struct Case {
    std::string compression;
    int16_t commBits;
    int32_t bytesPerSample;
    SampleKind kind;
  };
  const Case cases[] = {
      {"", 8, 1, SampleKind::BigEndianInteger},
      {"", 16, 2, SampleKind::BigEndianInteger},
      {"", 24, 3, SampleKind::BigEndianInteger},
      {"", 32, 4, SampleKind::BigEndianInteger},
      {"NONE", 16, 2, SampleKind::BigEndianInteger},
      {std::string(4, '\0'), 16, 2, SampleKind::BigEndianInteger},
      {"sowt", 8, 1, SampleKind::LittleEndianInteger},
      {"sowt", 16, 2, SampleKind::LittleEndianInteger},
      {"sowt", 24, 3, SampleKind::LittleEndianInteger},
      {"in24", 32, 3, SampleKind::BigEndianInteger},
      {"IN24", 16, 3, SampleKind::BigEndianInteger},
      {"in32", 16, 4, SampleKind::BigEndianInteger},
      {"IN32", 24, 4, SampleKind::BigEndianInteger},
      {"fl32", 16, 4, SampleKind::Float},
      {"FL32", 32, 4, SampleKind::Float},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compression + "/" + std::to_string(c.commBits));
    Comm comm = MakeComm(2, 10, c.commBits, c.compression);
    FileBuilder b;
    b.formType = c.compression.empty() ? "AIFF" : "AIFC";
    Bytes commData = CommData(comm, !c.compression.empty());
    // The compression type sits at offset 18, right after the fixed fields. Overwriting it makes
    // the type four zero bytes whatever CommData put there. The size test tells this row from the
    // empty string, which means plain AIFF.
    if (c.compression.size() == 4 && c.compression[0] == '\0')
      std::fill_n(commData.begin() + 18, 4, 0);
    b.Add("COMM", commData);
    // 80 bytes are 10 stereo frames at 4 bytes per sample, the widest form in the table, so
    // narrower rows have data to spare.
    b.Add("SSND", SsndData(Bytes(80, 0)));
    AiffOpenResult result = AiffOpenResult::NotAiff;
    auto file = OpenBytes(b.Build(), result);
    ASSERT_EQ(result, AiffOpenResult::Ok);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetBytesPerSample(), c.bytesPerSample);
    EXPECT_EQ(file->GetSampleKind(), c.kind);
    // The stored form names the same samples as the kind and the width.
    const aiff::StoredSampleForm& form = file->GetStoredForm();
    EXPECT_EQ(form.bytesPerSample, c.bytesPerSample);
    EXPECT_EQ(form.number == aiff::StoredNumber::Float, c.kind == SampleKind::Float);
    // Float samples are stored most significant byte first, so only the little-endian integer kind
    // expects false here.
    EXPECT_EQ(form.bigEndian, c.kind != SampleKind::LittleEndianInteger);
    EXPECT_EQ(file->GetChannelCount(), 2);
    EXPECT_DOUBLE_EQ(file->GetSampleRate(), 44100.0);
  }
}

// A rate that describes no sound is a bad common chunk; a rate of 0 is left
// to the adapter, and a small positive rate is still a rate.
// Every rate opens as stored, converted from the whole mantissa; one that
// describes no sound (zero, negative, infinite, not a number, past 2^32 - 1
// Hz) is left to the adapter, which refuses them all alike.
TEST(AiffAudioFileOpen, SampleRates) {
  struct Case {
    const char* name;
    Bytes rate;
    bool servable;
    double value;  // for the rates that are numbers
  };
  // Each rate is an 80-bit extended number: a sign bit, a 15-bit exponent biased by 16383, then a
  // 64-bit mantissa with an explicit leading bit. For 0x400E the exponent is 16398 - 16383 = 15,
  // and a mantissa starting 0xAC44 gives 44100. The "inf" rows hold 2^16383, a finite number that
  // overflows a double. In the last row the fifth mantissa byte adds 2^-32 of the leading bit,
  // which a conversion of only the first 32 bits would lose.
  const Case cases[] = {
      {"-44100", {0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, false, -44100.0},
      {"+inf", {0x7F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}, false, HUGE_VAL},
      {"-inf", {0xFF, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}, false, -HUGE_VAL},
      {"2^129", {0x40, 0x80, 0x80, 0, 0, 0, 0, 0, 0, 0}, false, 0x1p129},
      {"2^32", {0x40, 0x1F, 0x80, 0, 0, 0, 0, 0, 0, 0}, false, 4294967296.0},
      {"zero mantissa, largest exponent", {0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, false, NAN},
      {"0", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0.0},
      {"2^-7", {0x3F, 0xF8, 0x80, 0, 0, 0, 0, 0, 0, 0}, true, 0.0078125},
      {"2^32 - 1", {0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, true, 4294967295.0},
      {"the low mantissa bits count",
       {0x40, 0x0E, 0x80, 0x00, 0x00, 0x80, 0x80, 0, 0, 0},
       true,
       0x1.00000101p+15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Comm comm = MakeComm(2, 10, 16);
    comm.rateBytes = c.rate;
    AiffOpenResult result = AiffOpenResult::NotAiff;
    auto file = OpenBytes(File(comm, Bytes(40, 0)), result);
    ASSERT_EQ(result, AiffOpenResult::Ok);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(aiff::IsServableRate(file->GetSampleRate()), c.servable);
    // NaN compares unequal even to itself, so it needs its own check. The other values are exactly
    // representable as doubles or infinite, which is why the plain equality below works without a
    // tolerance.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(file->GetSampleRate()));
    } else {
      EXPECT_EQ(file->GetSampleRate(), c.value);
    }
  }
}

TEST(AiffAudioFileOpen, PlainAiffIgnoresBytesAfterTheRate) {
  // A plain AIFF COMM longer than 18 bytes whose extra bytes spell an
  // unsupported compression type still opens as big-endian integer.
  FileBuilder b;
  Bytes comm = CommData(MakeComm(1, 4, 16), false);
  // The four bytes land at offset 18, where an AIFF-C file has its compression type. Only the form
  // type decides whether they are read.
  comm.insert(comm.end(), {'u', 'l', 'a', 'w'});
  b.Add("COMM", comm);
  b.Add("SSND", SsndData(Bytes(8, 0)));
  AiffOpenResult result;
  auto file = OpenBytes(b.Build(), result);
  ASSERT_EQ(result, AiffOpenResult::Ok);
  EXPECT_EQ(file->GetSampleKind(), SampleKind::BigEndianInteger);
}

TEST(AiffAudioFileOpen, NoSoundDataNeededWithoutFramesOrChannels) {
  struct Case {
    const char* name;
    Comm comm;
  };
  // Each row has one zero factor among channels, frames and COMM sample size, so the stated sound
  // is empty and SSND may be missing. The last row also passes the depth check, because "in24"
  // takes its width from the type.
  const Case cases[] = {
      {"no frames", MakeComm(2, 0, 16)},
      {"no channels", MakeComm(0, 100, 16)},
      {"in24 with COMM sample size 0", MakeComm(1, 100, 0, "in24")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileBuilder b;
    b.formType = c.comm.compression.empty() ? "AIFF" : "AIFC";
    b.Add("COMM", CommData(c.comm, !c.comm.compression.empty()));
    AiffOpenResult result;
    auto file = OpenBytes(b.Build(), result);
    ASSERT_EQ(result, AiffOpenResult::Ok);
    // Without sound data there are no frames, whatever COMM states.
    EXPECT_EQ(file->GetFrameCount(), 0);
    EXPECT_EQ(file->GetDataSize(), 0);
    EXPECT_EQ(file->GetChannelLayout().size(), static_cast<size_t>(c.comm.channels));
    uint8_t byte;
    EXPECT_FALSE(file->ReadSampleBytes(0, 1, &byte));
    // An empty read at the very end of the data is in range, and with no data the end is position
    // 0.
    EXPECT_TRUE(file->ReadSampleBytes(0, 0, &byte));
  }
}

TEST(AiffAudioFileOpen, FrameCountUsesTheStoredSampleSize) {
  struct Case {
    const char* name;
    Comm comm;
    size_t dataBytes;
    int64_t expectedFrames;
  };
  // The frame count is the whole frames of the data, whatever COMM states.
  const Case cases[] = {
      {"16-bit stereo, 1001 bytes", MakeComm(2, 1000, 16), 1001, 250},
      {"COMM states fewer frames than the data holds", MakeComm(2, 100, 16), 1001, 250},
      {"COMM states no frames", MakeComm(2, 0, 16), 1001, 250},
      // "in24" data described as 32 bits in COMM: 600 bytes of stereo hold 100
      // frames of 3-byte samples, not 75.
      {"in24 with COMM 32 bits", MakeComm(2, 1000, 32, "in24"), 600, 100},
      {"in32 with COMM 16 bits", MakeComm(2, 1000, 16, "in32"), 800, 100},
      {"fl32 with COMM 16 bits", MakeComm(2, 1000, 16, "fl32"), 800, 100},
      {"mono 8-bit", MakeComm(1, 1000, 8), 99, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AiffOpenResult result;
    auto file = OpenBytes(File(c.comm, Bytes(c.dataBytes, 1)), result);
    ASSERT_EQ(result, AiffOpenResult::Ok);
    EXPECT_EQ(file->GetFrameCount(), c.expectedFrames);
    EXPECT_EQ(file->GetDataSize(), static_cast<int64_t>(c.dataBytes));
  }
}

TEST(AiffAudioFileOpen, SoundDataPositionAndOffsetPastTheChunk) {
  Bytes samples = aiff_test::RandomBytes(40);
  {
    FileBuilder b;
    b.Add("COMM", CommData(MakeComm(2, 10, 16), false));
    // The SSND offset field skips 6 bytes ahead of the samples. They count towards the start
    // position and not towards the data size, and reads are relative to the first byte after them.
    b.Add("SSND", SsndData(samples, 6));
    AiffOpenResult result;
    auto file = OpenBytes(b.Build(), result);
    ASSERT_EQ(result, AiffOpenResult::Ok);
    // FORM header 12 + COMM 8 + 18 + SSND header 16 + offset 6.
    EXPECT_EQ(file->GetDataStart(), 12u + 26u + 16u + 6u);
    EXPECT_EQ(file->GetDataSize(), 40);
    Bytes got(40);
    ASSERT_TRUE(file->ReadSampleBytes(0, 40, got.data()));
    EXPECT_EQ(got, samples);
  }
  {
    FileBuilder b;
    b.Add("COMM", CommData(MakeComm(2, 10, 16), false));
    // Built by hand so that the offset field states 1000 while only 40 bytes follow. COMM states
    // 10 frames, yet the file opens as empty because the SSND chunk is present and long enough for
    // its own header.
    Bytes ssnd;
    aiff_test::PutBE32(ssnd, 1000);  // offset beyond the chunk
    aiff_test::PutBE32(ssnd, 0);
    ssnd.insert(ssnd.end(), samples.begin(), samples.end());
    b.Add("SSND", ssnd);
    AiffOpenResult result;
    auto file = OpenBytes(b.Build(), result);
    ASSERT_EQ(result, AiffOpenResult::Ok);
    // No data: an empty file, which reports no frame that a read refuses.
    EXPECT_EQ(file->GetFrameCount(), 0);
    EXPECT_EQ(file->GetDataSize(), 0);
    uint8_t byte;
    EXPECT_FALSE(file->ReadSampleBytes(0, 1, &byte));
    EXPECT_TRUE(file->ReadSampleBytes(0, 0, &byte));
  }
}

// The records of the chunks that open reads, with their positions and sizes
// as the walk found them.
TEST(AiffAudioFileWalk, LimitPadBytesAndClamping) {
  // Zero frames mean no sound data is needed, so the rows can use SSND chunks too short to be
  // valid and still open. With frames stated, a 2-byte SSND would end in BadSoundData.
  const Bytes comm = CommData(MakeComm(1, 0, 16), false);
  struct Record {
    const char* id;
    uint64_t size;
    uint64_t position;
  };
  struct Case {
    const char* name;
    FileBuilder builder;
    std::vector<Record> chunks;
  };
  std::vector<Case> cases;
  {
    FileBuilder b;
    b.Add("COMM", comm);
    // COMM occupies 12 to 38. NAME then takes 8 header bytes, 3 data bytes and 1 pad byte, which
    // puts SSND at 50. Without skipping the pad, the walk would read the next header one byte
    // early.
    b.Add("NAME", Bytes{'a', 'b', 'c'});  // odd: a pad byte follows
    b.Add("SSND", Bytes{'x', 'y'});
    cases.push_back(
        {"pad byte after an odd chunk", b, {{"COMM", 18, 12}, {"SSND", 2, 12 + 26 + 12}}});
  }
  {
    FileBuilder b;
    b.formSizeOverride = 0;
    b.Add("COMM", comm);
    b.Add("SSND", Bytes{'x', 'y'});
    cases.push_back({"FORM size 0 walks to the end", b, {{"COMM", 18, 12}, {"SSND", 2, 38}}});
  }
  {
    FileBuilder b;
    b.formSizeOverride = 100000;
    b.Add("COMM", comm);
    // The size field claims 5000 bytes while 10 are present. The record keeps the lowered size,
    // and the FORM's own excessive size is cut to the file's length.
    b.chunks.push_back({"SSND", Bytes(10, 'z'), 5000, true});
    cases.push_back({"FORM larger than the file clamps the last chunk",
                     b,
                     {{"COMM", 18, 12}, {"SSND", 10, 38}}});
  }
  {
    FileBuilder b;
    b.Add("COMM", comm);
    // The FORM size counts from behind its 8-byte header: form type 4, chunk header 8, data 18.
    // The limit is therefore at 8 + 30 = 38, exactly where SSND begins.
    b.formSizeOverride = 4 + 8 + 18;  // ends after COMM
    b.Add("SSND", Bytes(4, 'z'));
    cases.push_back({"bytes after an early FORM end are ignored", b, {{"COMM", 18, 12}}});
  }
  {
    FileBuilder b;
    b.formSizeOverride = 0;
    b.Add("COMM", comm);
    b.trailing = Bytes{'S', 'S', 'N', 'D', 0, 0, 0, 0};  // a header ending at the file end
    cases.push_back({"a header that ends at the limit is not recorded", b, {{"COMM", 18, 12}}});
  }
  {
    FileBuilder b;
    b.formSizeOverride = 0;
    b.Add("COMM", comm);
    b.trailing = Bytes{'S', 'S', 'N', 'D', 0, 0, 0, 0, 9};
    // The sound chunk's size of 0 (never rewritten) runs to the limit.
    cases.push_back(
        {"a header with one byte behind it is recorded", b, {{"COMM", 18, 12}, {"SSND", 1, 38}}});
  }
  {
    FileBuilder b;
    b.Add("COMM", comm);
    // In 32-bit arithmetic 38 + 8 + 0xFFFFFFF8 comes back to 38, the chunk's own header, and a
    // walk stepping that way would never advance. The size is cut to the 4 bytes present instead.
    b.chunks.push_back({"SSND", Bytes(4, 0), 0xFFFFFFF8u, true});
    cases.push_back(
        {"a size that would wrap a 32-bit offset", b, {{"COMM", 18, 12}, {"SSND", 4, 38}}});
  }
  {
    FileBuilder b;
    // ANNO is walked over but not recorded. Positions add up as 12 + 14 = 26 for CHAN, 46 for
    // COMM, 72 for the second CHAN (12 bytes plus one 20-byte description) and 112 for SSND.
    b.Add("ANNO", Bytes(6, 'a'));
    b.Add("CHAN", ChanData(0, 0, {}));
    b.Add("COMM", comm);
    b.Add("CHAN", ChanData(0, 0, {1}));
    b.Add("SSND", Bytes(8, 0));
    b.Add("COMM", comm);
    cases.push_back({"the first of each kept ID, in file order",
                     b,
                     {{"CHAN", 12, 26}, {"COMM", 18, 46}, {"SSND", 8, 112}}});
  }
  {
    FileBuilder b;
    b.formSizeOverride = 0;
    b.Add("COMM", comm);
    b.Add("ANNO", Bytes(16, 0));
    b.Add("SSND", Bytes(8, 0));
    // The 40 zero bytes equal five empty chunk headers of 8 bytes, so a walk that stepped through
    // them would land exactly on the CHAN header at 118 and record it. The missing CHAN record
    // shows that the walk ended at the zeros.
    b.trailing = Bytes(40, 0);
    b.trailing.insert(b.trailing.end(), {'C', 'H', 'A', 'N', 0, 0, 0, 4, 0, 0, 0, 0});
    cases.push_back(
        {"a zero-filled region ends the chunks", b, {{"COMM", 18, 12}, {"SSND", 8, 62}}});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    AiffOpenResult result;
    auto file = OpenBytes(c.builder.Build(), result);
    ASSERT_EQ(result, AiffOpenResult::Ok);
    const auto& chunks = file->GetChunks();
    ASSERT_EQ(chunks.size(), c.chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].id, aiff::FourCCAt(c.chunks[i].id));
      EXPECT_EQ(chunks[i].size, c.chunks[i].size);
      EXPECT_EQ(chunks[i].position, c.chunks[i].position);
    }
  }
}

TEST(AiffAudioFileOpen, FirstOccurrenceCounts) {
  FileBuilder b;
  b.Add("COMM", CommData(MakeComm(2, 3, 16), false));
  // Labels 3 and 4 give 102 and 103, which differ both from the second CHAN's result and from the
  // stereo default of 100 and 101, so the check can tell which chunk was used.
  b.Add("CHAN", ChanData(0, 0, {3, 4}));
  b.Add("SSND", SsndData(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  b.Add("COMM", CommData(MakeComm(1, 100, 8), false));
  b.Add("CHAN", ChanData(0, 0, {1, 2}));
  b.Add("SSND", SsndData(Bytes(400, 0xAA)));
  AiffOpenResult result;
  auto file = OpenBytes(b.Build(), result);
  ASSERT_EQ(result, AiffOpenResult::Ok);
  EXPECT_EQ(file->GetChannelCount(), 2);
  EXPECT_EQ(file->GetFrameCount(), 3u);
  EXPECT_EQ(file->GetDataSize(), 12);
  EXPECT_EQ(Labels(file->GetChannelLayout()), (std::vector<uint32_t>{102, 103}));
  Bytes got(12);
  ASSERT_TRUE(file->ReadSampleBytes(0, 12, got.data()));
  EXPECT_EQ(got, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(AiffAudioFileLayout, DefaultLayouts) {
  struct Case {
    int16_t channels;
    bool standard;
    std::vector<uint32_t> labels;
  };
  // Stereo gets the same labels with the flag on or off, while 3 and 6 channels fall to zeros
  // without it. Counts with no standard layout, such as 5 and 8, give zeros even when it is on.
  // There is one entry per channel in every row.
  const Case cases[] = {
      {1, true, {0}},
      {2, true, {100, 101}},
      {2, false, {100, 101}},
      {3, true, {100, 101, 102}},
      {3, false, {0, 0, 0}},
      {4, true, {100, 101, 104, 105}},
      {5, true, {0, 0, 0, 0, 0}},
      {6, true, {100, 107, 102, 101, 108, 106}},
      {6, false, {0, 0, 0, 0, 0, 0}},
      {8, true, std::vector<uint32_t>(8, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + (c.standard ? " standard" : " plain"));
    AiffOpenResult result;
    auto file =
        OpenBytes(File(MakeComm(c.channels, 1, 16), Bytes(2 * c.channels, 0)), result, c.standard);
    ASSERT_EQ(result, AiffOpenResult::Ok);
    EXPECT_EQ(Labels(file->GetChannelLayout()), c.labels);
  }
}

TEST(AiffAudioFileLayout, ChanChunk) {
  struct Case {
    const char* name;
    int16_t channels;
    Bytes chan;
    std::vector<uint32_t> labels;
  };
  Bytes big = ChanData(0, 0, {1, 2});
  big.resize(65537, 0);
  Bytes cut = ChanData(0, 0, {1, 2, 3});
  // The chunk states three descriptions but holds the 12-byte header, one full 20-byte description
  // and 3 bytes of the next. The first label is used and the second channel gets 0.
  cut.resize(12 + 20 + 3);  // the second label field is cut short
  // Tag 0 selects the descriptions and 0x10000 the bitmap; the predefined tag yields zeros. Bitmap
  // bit n maps like label n + 1, so 0x5 gives 100 and 102, and bit 17 gives 116 just as label 18
  // does. Surplus entries are dropped and uncovered channels get 0. A 3-byte CHAN also gives
  // zeros, not the stereo default, so a short chunk is treated differently from an oversized one.
  const Case cases[] = {
      {"predefined stereo tag", 2, ChanData((101u << 16) | 2, 0, {}), {0, 0}},
      {"bitmap 0x3F", 6, ChanData(0x10000, 0x3F, {}), {100, 101, 102, 103, 104, 105}},
      {"bitmap with more bits than channels", 2, ChanData(0x10000, 0x3F, {}), {100, 101}},
      {"bitmap with fewer bits than channels", 3, ChanData(0x10000, 0x5, {}), {100, 102, 0}},
      {"bitmap bits 18 and up ignored", 2, ChanData(0x10000, 0xFFFC0000u | 0x20000, {}), {116, 0}},
      {"two descriptions on six channels", 6, ChanData(0, 0, {5, 6}), {104, 105, 0, 0, 0, 0}},
      {"eight descriptions on six channels",
       6,
       ChanData(0, 0, {1, 2, 3, 4, 5, 6, 7, 8}),
       {100, 101, 102, 103, 104, 105}},
      {"label mapping",
       8,
       ChanData(0, 0, {9, 14, 15, 17, 18, 35, 200, 302}),
       {106, 114, 113, 117, 116, 118, 134, 101}},
      {"unknown labels", 4, ChanData(0, 0, {0, 19, 100, 0xFFFFFFFF}), {0, 0, 0, 0}},
      {"description count beyond the data", 2, cut, {100, 0}},
      {"CHAN of 3 bytes", 2, Bytes{0, 0, 0}, {0, 0}},
      {"CHAN above 65536 bytes falls back to the default", 2, big, {100, 101}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileBuilder b;
    b.Add("COMM", CommData(MakeComm(c.channels, 1, 16), false));
    b.Add("CHAN", c.chan);
    b.Add("SSND", SsndData(Bytes(2 * c.channels, 0)));
    AiffOpenResult result;
    auto file = OpenBytes(b.Build(), result);
    ASSERT_EQ(result, AiffOpenResult::Ok);
    EXPECT_EQ(Labels(file->GetChannelLayout()), c.labels);
  }
}

TEST(AiffAudioFileRead, Bounds) {
  const Bytes samples = aiff_test::RandomBytes(1000, 7);
  AiffOpenResult result;
  auto file = OpenBytes(File(MakeComm(2, 250, 16), samples), result);
  ASSERT_EQ(result, AiffOpenResult::Ok);
  // One byte larger than the data, so the 1001-byte row has room in the buffer and can be refused
  // only because of the data's end.
  Bytes buffer(1001, 0xCD);
  struct Case {
    int64_t position;
    int64_t length;
    bool ok;
  };
  // Position 1000 with length 0 is the last valid point, and 1001 is already outside. The row -4
  // with 4 bytes ends at 0, so checking the end alone would accept it. The INT64_MAX rows would
  // overflow a signed sum of position and length, so the range check must not rely on one.
  const Case cases[] = {
      {0, 1000, true},  {996, 4, true},        {1000, 0, true},       {997, 4, false},
      {0, 1001, false}, {-1, 1, false},        {-4, 4, false},        {0, -1, false},
      {1001, 0, false}, {INT64_MAX, 1, false}, {1, INT64_MAX, false}, {0, int64_t{1} << 31, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.position) + "+" + std::to_string(c.length));
    EXPECT_EQ(file->ReadSampleBytes(c.position, c.length, buffer.data()), c.ok);
    if (c.ok && c.length > 0) {
      EXPECT_TRUE(
          std::equal(buffer.begin(), buffer.begin() + c.length, samples.begin() + c.position));
    }
  }
}

TEST(AiffAudioFileRead, LengthLimitInsideLargeData) {
  // A sparse file whose sound data exceeds 2^31 bytes: a read of 2^31 bytes
  // lies inside it and still fails, while 2^31 - 1 bytes are in range.
  Comm comm = MakeComm(1, 0xFFFFFFFFu, 8);
  FileBuilder b;
  // A FORM size of 0 makes the walk run to the end of the file, which lies far behind the bytes
  // built here once the file is extended.
  b.formSizeOverride = 0;
  b.Add("COMM", CommData(comm, false));
  const uint64_t dataBytes = (uint64_t{1} << 31) + 16;
  // Only the 8-byte SSND header is written as data. The size field counts that header plus 2^31 +
  // 16 sample bytes, which still fits an unsigned 32-bit field.
  b.chunks.push_back({"SSND", Bytes(8, 0), static_cast<uint32_t>(dataBytes + 8), true});
  std::string path = SharedDir().Write("large.aif", b.Build());
  // Extends the file to its full length without writing the samples; the added range reads as
  // zeros. This must come before Open, because reads are refused once the file's length or
  // modification time differs from what was opened.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(12 + 26 + 16 + dataBytes)), 0);
  AiffOpenResult result;
  auto file = AiffAudioFile::Open(qelcore::utility::UTF8to16(path), true, result);
  ASSERT_EQ(result, AiffOpenResult::Ok);
  EXPECT_EQ(file->GetDataSize(), static_cast<int64_t>(dataBytes));
  EXPECT_EQ(file->GetFrameCount(), static_cast<uint32_t>(dataBytes));
  uint8_t byte = 0;
  // A one-byte buffer is enough because a refused length reads nothing. The last call reads at
  // position 2^31 + 15, so positions beyond 2^31 work and only the length of a single read is
  // limited.
  EXPECT_FALSE(file->ReadSampleBytes(0, int64_t{1} << 31, &byte));
  EXPECT_TRUE(file->ReadSampleBytes(static_cast<int64_t>(dataBytes) - 1, 1, &byte));
}

}  // namespace
}  // namespace Sonolith
