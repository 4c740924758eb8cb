#include "legacy/legacy_aiff_importer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "support/stored_samples.h"
#include "qelcore/settings.h"
#include "support/aiff_writer.h"
#include "support/records.h"

namespace Sonolith {
namespace {

using aiff_test::Bytes;
using aiff_test::SharedDir;
using legacy_testing::DecodeSample;
using legacy_testing::FloatBits;
using legacy_testing::HostBuffers;
using records_test::kMarker;

std::string WriteFile(const Bytes& bytes) { return aiff_test::WriteNumbered("r", bytes); }

// A reader opened on a file, with its info record.
struct Opened {
  explicit Opened(const std::string& path) : path16(path.begin(), path.end()) {
    std::memset(&open, 0, sizeof open);
    open.path = path16.c_str();
    std::memset(&info, kMarker, sizeof info);
  }
  HostResult OpenAndInfo(int32_t streamIndex = 0) {
    HostResult r = reader.Open(&open);
    if (r != HostResult::Ok) return r;
    info.streamIndex = streamIndex;
    return reader.GetInfo(&info);
  }
  HostResult Read(int64_t position, uint32_t size, float** buffers) {
    imImportAudioRec7 rec{};
    rec.position = position;
    rec.size = size;
    rec.buffers = buffers;
    return reader.ReadAudio(&rec);
  }
  HostResult ReadNext(uint32_t size, float** buffers, int64_t* recordPosition = nullptr) {
    imImportAudioRec7 rec{};
    rec.position = -12345;
    rec.size = size;
    rec.buffers = buffers;
    HostResult r = reader.ReadNextAudio(&rec);
    if (recordPosition) *recordPosition = rec.position;
    return r;
  }
  std::u16string path16;
  imFileOpenRec8 open;
  imFileInfoRec8 info;
  LegacyAIFFImporter reader;
};

// 16-bit stereo AIFF with distinct random samples.
struct StereoFixture {
  explicit StereoFixture(uint32_t frames, uint32_t seed = 3)
      : frames(frames), samples(aiff_test::RandomBytes(size_t{frames} * 4, seed)) {
    path = WriteFile(aiff_test::SimpleFile(2, 16, 44100, samples));
  }
  float At(uint32_t frame, uint32_t channel) const {
    return DecodeSample(HostSampleType::Int16BE, &samples[frame * 4 + channel * 2]);
  }
  uint32_t frames;
  Bytes samples;
  std::string path;
};

void ExpectFrames(const StereoFixture& f, const HostBuffers& out, uint32_t firstFrame,
                  uint32_t count, uint32_t at = 0) {
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t k = 0; k < 2; ++k) {
      ASSERT_EQ(FloatBits(out.storage[k][at + i]), FloatBits(f.At(firstFrame + i, k)))
          << "frame " << firstFrame + i << " channel " << k;
    }
  }
}

TEST(LegacyAIFFImporterTest, GetInfoWritesOnlyItsFields) {
  StereoFixture f(1000);
  Opened o(f.path);
  ASSERT_EQ(o.OpenAndInfo(), HostResult::Ok);
  EXPECT_EQ(+o.info.flagBeforeAudio, 0);
  EXPECT_EQ(+o.info.hasAudio, 1);
  EXPECT_EQ(+o.info.channels, 2);
  EXPECT_EQ(+o.info.sampleRate, 44100.0f);
  EXPECT_EQ(+o.info.sampleType, static_cast<int32_t>(HostSampleType::Int16BE));
  EXPECT_EQ(+o.info.duration, 1000);
  EXPECT_EQ(+o.info.field194, 0);
  EXPECT_EQ(+o.info.field736, 1);
  std::set<size_t> written;
  for (size_t i : {size_t{0}, size_t{1}, size_t{736}}) written.insert(i);
  for (size_t i = 174; i < 198; ++i) written.insert(i);
  for (size_t i = 215; i < 219; ++i) written.insert(i);  // the test's stream index
  const auto* bytes = reinterpret_cast<const uint8_t*>(&o.info);
  for (size_t i = 0; i < sizeof o.info; ++i) {
    if (!written.count(i)) {
      ASSERT_EQ(bytes[i], kMarker) << "byte " << i;
    }
  }
}

TEST(LegacyAIFFImporterTest, OpenAndInfoFailures) {
  Opened missing(SharedDir().path() + "/does-not-exist.aif");
  EXPECT_EQ(missing.reader.Open(&missing.open), HostResult::FileNotFound);
  EXPECT_EQ(missing.reader.GetInfo(&missing.info), HostResult::BadFile);

  LegacyAIFFImporter never;
  imFileInfoRec8 info;
  EXPECT_EQ(never.GetInfo(&info), HostResult::BadFile) << "no file: no COMM";

  struct Case {
    Bytes file;
    HostResult want;
  };
  Bytes comp = aiff_test::SimpleFile(2, 16, 44100, Bytes(16, 0), "ulaw");
  Bytes zeroRate = aiff_test::SimpleFile(2, 16, 0, Bytes(16, 0));
  Bytes fiveBytes = aiff_test::SimpleFile(1, 40, 44100, Bytes(10, 0));
  for (const Case& c : std::vector<Case>{{comp, HostResult::UnhandledCompression},
                                         {zeroRate, HostResult::BadSampleRate},
                                         {fiveBytes, HostResult::BadSampleFormat},
                                         {Bytes(100, 0), HostResult::BadFile}}) {
    Opened o(WriteFile(c.file));
    EXPECT_EQ(o.OpenAndInfo(), c.want);
    EXPECT_EQ(+o.info.hasAudio, kMarker);
    // The reader of a rejected file delivers nothing.
    HostBuffers out(2, 10);
    EXPECT_NE(o.Read(0, 10, out.data()), HostResult::Ok);
    EXPECT_EQ(out.storage[0][0], -7.0f);
  }
}

TEST(LegacyAIFFImporterTest, ReadWithoutInfoAnswersReadFailed) {
  StereoFixture f(100);
  Opened o(f.path);
  ASSERT_EQ(o.reader.Open(&o.open), HostResult::Ok);
  HostBuffers out(2, 10);
  EXPECT_EQ(o.Read(0, 10, out.data()), HostResult::ReadFailed);
  EXPECT_EQ(o.ReadNext(10, out.data()), HostResult::ReadFailed);
  EXPECT_EQ(out.storage[0][0], -7.0f);
}

// Requests around the end of the data: delivered frames, silence after the
// end, and nothing at all beyond it.
TEST(LegacyAIFFImporterTest, RequestsAtAndPastTheEnd) {
  StereoFixture f(5000);
  struct Case {
    int64_t position;
    uint32_t size;
    HostResult want;
    uint32_t realFrames;  // frames delivered from the file; the rest is silence
  };
  for (const Case& c : std::vector<Case>{{0, 5000, HostResult::Ok, 5000},
                                         {4000, 1000, HostResult::Ok, 1000},
                                         {4990, 100, HostResult::Ok, 10},
                                         {5000, 64, HostResult::Ok, 0},
                                         {0, 6000, HostResult::Ok, 5000},
                                         {5001, 10, HostResult::ReadFailed, 0},
                                         {123, 0, HostResult::Ok, 0}}) {
    SCOPED_TRACE(std::to_string(c.position) + "+" + std::to_string(c.size));
    Opened o(f.path);
    ASSERT_EQ(o.OpenAndInfo(), HostResult::Ok);
    HostBuffers out(2, c.size + 1);
    ASSERT_EQ(o.Read(c.position, c.size, out.data()), c.want);
    if (c.want == HostResult::Ok) {
      ExpectFrames(f, out, static_cast<uint32_t>(c.position), c.realFrames);
      for (uint32_t i = c.realFrames; i < c.size; ++i) {
        ASSERT_EQ(FloatBits(out.storage[0][i]), 0u) << i;
        ASSERT_EQ(FloatBits(out.storage[1][i]), 0u) << i;
      }
    }
    // Nothing is written beyond the request, or at all when it fails.
    uint32_t untouchedFrom = c.want == HostResult::Ok ? c.size : 0;
    for (uint32_t i = untouchedFrom; i <= c.size; ++i) EXPECT_EQ(out.storage[1][i], -7.0f);
  }
}

TEST(LegacyAIFFImporterTest, ContinuingReadsResetAndNegativePositions) {
  StereoFixture f(50000);
  Opened o(f.path);
  ASSERT_EQ(o.OpenAndInfo(), HostResult::Ok);
  HostBuffers out(2, 20000);

  // A negative position before any completed read starts at the first frame.
  ASSERT_EQ(o.Read(-1, 100, out.data()), HostResult::Ok);
  ExpectFrames(f, out, 0, 100);

  // A negative position continues after the previous read.
  ASSERT_EQ(o.Read(20000, 10, out.data()), HostResult::Ok);
  ASSERT_EQ(o.Read(-1, 20000, out.data()), HostResult::Ok);
  ExpectFrames(f, out, 20010, 20000);

  // ReadAudio left the continuing position alone, which starts from 0 ...
  int64_t recordPosition = -1;
  LegacyAIFFImporter& r = o.reader;
  ASSERT_EQ(r.ResetPosition(), HostResult::Ok);
  ASSERT_EQ(o.ReadNext(17000, out.data(), &recordPosition), HostResult::Ok);
  EXPECT_EQ(recordPosition, 0);
  ExpectFrames(f, out, 0, 17000);
  // ... and each continuing read picks up where the last one ended.
  ASSERT_EQ(o.ReadNext(17000, out.data(), &recordPosition), HostResult::Ok);
  EXPECT_EQ(recordPosition, 17000);
  ExpectFrames(f, out, 17000, 17000);
  // A read at a position leaves the continuing position alone.
  ASSERT_EQ(o.Read(40000, 5, out.data()), HostResult::Ok);
  ASSERT_EQ(o.ReadNext(5, out.data(), &recordPosition), HostResult::Ok);
  EXPECT_EQ(recordPosition, 34000);
  ExpectFrames(f, out, 34000, 5);

  ASSERT_EQ(r.ResetPosition(), HostResult::Ok);
  ASSERT_EQ(o.ReadNext(3, out.data(), &recordPosition), HostResult::Ok);
  EXPECT_EQ(recordPosition, 0);
  ExpectFrames(f, out, 0, 3);
}

// A fill that starts where the previous fill ended reads without positioning
// the file; every other use of the file (a fill elsewhere, a new open, the
// parse of an info request) must leave the next fill positioning it again.
// Each read is checked against the stored frames.
TEST(LegacyAIFFImporterTest, FillsReadTheRightFramesAfterAnyOtherUseOfTheFile) {
  enum class Step { Read, Reopen, Info };
  struct Op {
    Step step;
    int64_t position = 0;
    uint32_t size = 0;
  };
  struct Case {
    const char* name;
    std::vector<Op> ops;
  };
  // 16-bit stereo: one fill holds 16384 frames.
  const Case cases[] = {
      {"sequential fills",
       {{Step::Read, 0, 16384}, {Step::Read, 16384, 16384}, {Step::Read, 32768, 17232}}},
      {"a request across a window's end",
       {{Step::Read, 0, 100}, {Step::Read, 16000, 1000}, {Step::Read, 17000, 20000}}},
      {"forward, back, then on from there",
       {{Step::Read, 0, 10},
        {Step::Read, 40000, 10},
        {Step::Read, 5, 16379},
        {Step::Read, 16384, 10},
        {Step::Read, 16394, 100}}},
      {"a new open between fills",
       {{Step::Read, 0, 100}, {Step::Reopen}, {Step::Read, 16384, 100}}},
      {"an info request between fills",
       {{Step::Read, 0, 100}, {Step::Info}, {Step::Read, 16384, 100}}},
      {"a new open, then on from the window",
       {{Step::Read, 0, 16384}, {Step::Reopen}, {Step::Read, 100, 16384}}},
  };
  StereoFixture f(50000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o(f.path);
    ASSERT_EQ(o.OpenAndInfo(), HostResult::Ok);
    HostBuffers out(2, 20000);
    for (const Op& op : c.ops) {
      switch (op.step) {
        case Step::Read:
          ASSERT_EQ(o.Read(op.position, op.size, out.data()), HostResult::Ok);
          ExpectFrames(f, out, static_cast<uint32_t>(op.position), op.size);
          break;
        case Step::Reopen: ASSERT_EQ(o.reader.Open(&o.open), HostResult::Ok); break;
        case Step::Info: ASSERT_EQ(o.reader.GetInfo(&o.info), HostResult::Ok); break;
      }
    }
  }
}

// The first fill takes the sound data's first bytes from what the info
// request's parse read and only the rest from the file. Whatever the layout
// (data inside the parse's first read or past it, an SSND offset, frames
// split at the end of the kept bytes, a chunk after the sound data, a first
// read that starts elsewhere), every frame arrives as stored.
TEST(LegacyAIFFImporterTest, FirstFillDeliversTheStoredFramesWhateverTheLayout) {
  struct Case {
    const char* name;
    int16_t channels;
    int16_t bits;
    uint32_t frames;
    uint32_t fillerBefore;  // bytes of a chunk before SSND
    uint32_t ssndOffset;
    bool chunkAfter;    // a chunk after SSND
    int64_t firstRead;  // frame of the first read
  };
  const Case cases[] = {
      {"all frames inside the parse's read", 2, 16, 300, 0, 0, false, 0},
      {"frames past the parse's read", 2, 16, 40000, 0, 0, false, 0},
      {"24-bit six channels, a frame split at the kept bytes' end", 6, 24, 5000, 0, 0, false, 0},
      {"an SSND offset", 2, 16, 20000, 0, 100, false, 0},
      {"data starting past the parse's first read", 2, 16, 20000, 5000, 0, false, 0},
      {"data starting just before the end of the parse's first read", 6, 24, 3000, 4000, 0, false,
       0},
      {"a chunk after the sound data", 2, 16, 20000, 0, 0, true, 0},
      {"a first read that starts elsewhere", 2, 16, 40000, 0, 0, false, 30000},
      {"a first read inside the kept bytes", 2, 16, 40000, 0, 0, false, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t sampleBytes = static_cast<uint32_t>(c.bits / 8);
    const uint32_t frameBytes = sampleBytes * static_cast<uint32_t>(c.channels);
    const Bytes samples = aiff_test::RandomBytes(size_t{c.frames} * frameBytes, c.frames);
    aiff_test::Comm comm;
    comm.channels = c.channels;
    comm.bits = c.bits;
    comm.frames = c.frames;
    aiff_test::FileBuilder b;
    b.Add("COMM", aiff_test::CommData(comm, false));
    if (c.fillerBefore > 0) b.Add("FLLR", Bytes(c.fillerBefore, 0x5A));
    b.Add("SSND", aiff_test::SsndData(samples, c.ssndOffset));
    if (c.chunkAfter) b.Add("APPL", Bytes(64, 0x33));
    Opened o(WriteFile(b.Build()));
    ASSERT_EQ(o.OpenAndInfo(), HostResult::Ok);
    const int64_t duration = o.info.duration;
    ASSERT_EQ(duration, c.frames);
    const HostSampleType type = c.bits == 16 ? HostSampleType::Int16BE : HostSampleType::Int24BE;
    auto expect = [&](const HostBuffers& out, int64_t first, uint32_t count) {
      for (uint32_t i = 0; i < count; ++i) {
        for (int16_t k = 0; k < c.channels; ++k) {
          const size_t at = (static_cast<size_t>(first) + i) * frameBytes + k * sampleBytes;
          ASSERT_EQ(FloatBits(out.storage[static_cast<size_t>(k)][i]),
                    FloatBits(DecodeSample(type, &samples[at])))
              << "frame " << first + i << " channel " << k;
        }
      }
    };
    // The first read, then the whole file in reads of 1000 frames.
    HostBuffers out(static_cast<uint32_t>(c.channels), 1000);
    const auto firstCount = static_cast<uint32_t>(std::min<int64_t>(1000, c.frames - c.firstRead));
    ASSERT_EQ(o.Read(c.firstRead, firstCount, out.data()), HostResult::Ok);
    expect(out, c.firstRead, firstCount);
    for (int64_t position = 0; position < c.frames; position += 1000) {
      const auto count = static_cast<uint32_t>(std::min<int64_t>(1000, c.frames - position));
      ASSERT_EQ(o.Read(position, count, out.data()), HostResult::Ok);
      expect(out, position, count);
    }
  }
}

TEST(LegacyAIFFImporterTest, ClosingTheFileKeepsTheWindowAndCloseDropsEverything) {
  StereoFixture f(40000);
  Opened o(f.path);
  ASSERT_EQ(o.OpenAndInfo(), HostResult::Ok);
  HostBuffers out(2, 1000);
  ASSERT_EQ(o.Read(0, 10, out.data()), HostResult::Ok);
  ASSERT_EQ(o.reader.CloseFile(), HostResult::Ok);
  ASSERT_EQ(o.reader.CloseFile(), HostResult::Ok);
  // Frames in the window are still delivered; a refill has no file.
  ASSERT_EQ(o.Read(1000, 1000, out.data()), HostResult::Ok);
  ExpectFrames(f, out, 1000, 1000);
  EXPECT_EQ(o.Read(16000, 1000, out.data()), HostResult::NoData);
  ExpectFrames(f, out, 16000, 384);  // the part the window held

  ASSERT_EQ(o.reader.Close(), HostResult::Ok);
  EXPECT_EQ(o.Read(0, 10, out.data()), HostResult::ReadFailed);
  ASSERT_EQ(o.reader.Close(), HostResult::Ok);
}

TEST(LegacyAIFFImporterTest, GetInfoAgainStartsWithAnEmptyWindow) {
  StereoFixture f(100);
  Bytes file = aiff_test::SimpleFile(2, 16, 44100, f.samples);
  std::string path = WriteFile(file);
  Opened o(path);
  ASSERT_EQ(o.OpenAndInfo(), HostResult::Ok);
  HostBuffers out(2, 100);
  ASSERT_EQ(o.Read(0, 100, out.data()), HostResult::Ok);
  // Change the file on disk: only a fresh window can see it.
  Bytes other = aiff_test::SimpleFile(2, 16, 44100, Bytes(400, 0));
  SharedDir().Write(path.substr(SharedDir().path().size() + 1), other);
  ASSERT_EQ(o.reader.GetInfo(&o.info), HostResult::Ok);
  ASSERT_EQ(o.Read(0, 100, out.data()), HostResult::Ok);
  EXPECT_EQ(out.storage[0][50], 0.0f);
}

// The frame count is the whole frames the sound data holds, whatever COMM
// states: a count above the data (a file cut short, or one whose SSND is
// followed by other chunks) is lowered, a partial last frame not counted, so
// the file imports whole with silence past its true end and the following
// chunk is never read as samples; a count below the data, or of 0 (a header
// never rewritten), is raised to it.
TEST(LegacyAIFFImporterTest, FrameCountIsTheSoundData) {
  struct Case {
    const char* name;
    size_t sampleBytes;
    uint32_t commFrames;
    bool chunkAfter;
    int64_t duration;
  };
  const Case cases[] = {
      {"SSND ends the file", 100 * 4, 1000, false, 100},
      {"a chunk after SSND", 100 * 4, 1000, true, 100},
      {"a partial last frame", 100 * 4 + 3, 1000, false, 100},
      {"a count below the data", 100 * 4, 60, true, 100},
      {"a count of 0", 100 * 4, 0, true, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes samples = aiff_test::RandomBytes(c.sampleBytes, 11);
    aiff_test::Comm comm;
    comm.channels = 2;
    comm.bits = 16;
    comm.frames = c.commFrames;
    aiff_test::FileBuilder b;
    b.Add("COMM", aiff_test::CommData(comm, false)).Add("SSND", aiff_test::SsndData(samples));
    if (c.chunkAfter) b.Add("ANNO", Bytes(400, 0x7F));
    Opened o(WriteFile(b.Build()));
    ASSERT_EQ(o.OpenAndInfo(), HostResult::Ok);
    EXPECT_EQ(+o.info.duration, c.duration);
    HostBuffers out(2, 200);
    ASSERT_EQ(o.Read(50, 51, out.data()), HostResult::Ok);
    const int64_t last = c.duration - 1;
    EXPECT_EQ(
        FloatBits(out.storage[0][last - 50]),
        FloatBits(DecodeSample(HostSampleType::Int16BE, &samples[static_cast<size_t>(last) * 4])));
    for (int64_t k = c.duration - 50; k < 51; ++k) EXPECT_EQ(out.storage[1][k], 0.0f) << k;
    EXPECT_EQ(o.Read(c.duration, 1, out.data()), HostResult::Ok);
    EXPECT_EQ(o.Read(c.duration + 1, 1, out.data()), HostResult::ReadFailed);

    // Continuing reads go to the end and then deliver silence.
    int64_t recordPosition = -1;
    ASSERT_EQ(o.ReadNext(40, out.data(), &recordPosition), HostResult::Ok);
    ASSERT_EQ(o.ReadNext(40, out.data(), &recordPosition), HostResult::Ok);
    EXPECT_EQ(recordPosition, 40);
    ASSERT_EQ(o.ReadNext(40, out.data(), &recordPosition), HostResult::Ok);
    EXPECT_EQ(recordPosition, std::min<int64_t>(80, c.duration));
  }
}

// Files of more than two channels offered as single-channel streams.
TEST(LegacyAIFFImporterTest, StreamSplitWithSixChannels) {
  const uint32_t frames = 3000;
  Bytes samples = aiff_test::RandomBytes(frames * 6 * 2, 13);
  std::string six = WriteFile(aiff_test::SimpleFile(6, 16, 48000, samples));
  std::string two = WriteFile(aiff_test::SimpleFile(2, 16, 48000, samples));
  qelcore::settings::SetMultipleSequences(true);
  struct Case {
    int32_t stream;
    HostResult want;
    bool silent;
  };
  for (const Case& c : std::vector<Case>{{0, HostResult::MoreStreams, false},
                                         {3, HostResult::MoreStreams, false},
                                         {4, HostResult::MoreStreams, false},
                                         {5, HostResult::LastStream, false},
                                         {-1, HostResult::MoreStreams, true},
                                         {6, HostResult::LastStream, true},
                                         {1 << 30, HostResult::LastStream, true}}) {
    SCOPED_TRACE(c.stream);
    Opened o(six);
    ASSERT_EQ(o.OpenAndInfo(c.stream), c.want);
    EXPECT_EQ(+o.info.channels, 1);
    EXPECT_EQ(+o.info.duration, frames);
    HostBuffers out(1, frames + 10);
    ASSERT_EQ(o.Read(0, frames + 10, out.data()), HostResult::Ok);
    for (uint32_t i = 0; i < frames + 10; ++i) {
      float want = (c.silent || i >= frames)
                       ? 0.0f
                       : DecodeSample(HostSampleType::Int16BE, &samples[i * 12 + c.stream * 2]);
      ASSERT_EQ(FloatBits(out.storage[0][i]), FloatBits(want)) << i;
    }
  }
  {
    Opened o(two);
    EXPECT_EQ(o.OpenAndInfo(1), HostResult::Ok);
    EXPECT_EQ(+o.info.channels, 2);
  }
  qelcore::settings::SetMultipleSequences(false);
  {
    Opened o(six);
    EXPECT_EQ(o.OpenAndInfo(3), HostResult::Ok);
    EXPECT_EQ(+o.info.channels, 6);
  }
}

TEST(LegacyAIFFImporterTest, TwelveBitSamplesAreReadAsSixteenBit) {
  // 12-bit samples are stored left-justified in two bytes.
  Bytes samples;
  for (int16_t v : {0x7FF0, -0x8000, 0x0010, -0x0010})
    aiff_test::PutBE16(samples, static_cast<uint16_t>(v));
  Opened o(WriteFile(aiff_test::SimpleFile(1, 12, 8000, samples)));
  ASSERT_EQ(o.OpenAndInfo(), HostResult::Ok);
  EXPECT_EQ(+o.info.sampleType, static_cast<int32_t>(HostSampleType::Int16BE));
  EXPECT_EQ(+o.info.duration, 4);
  HostBuffers out(1, 4);
  ASSERT_EQ(o.Read(0, 4, out.data()), HostResult::Ok);
  EXPECT_EQ(out.storage[0][0], 2047.0f / 2048.0f);
  EXPECT_EQ(out.storage[0][1], -1.0f);
  EXPECT_EQ(out.storage[0][2], 1.0f / 2048.0f);
  EXPECT_EQ(out.storage[0][3], -1.0f / 2048.0f);
}

TEST(LegacyAIFFImporterTest, FramesWiderThanSixtyFourKilobytes) {
  const uint32_t channels = 30000, frames = 3;
  Bytes samples = aiff_test::RandomBytes(size_t{channels} * frames * 3, 14);
  Opened o(WriteFile(aiff_test::SimpleFile(channels, 24, 48000, samples)));
  ASSERT_EQ(o.OpenAndInfo(), HostResult::Ok);
  HostBuffers out(channels, frames);
  ASSERT_EQ(o.Read(0, frames, out.data()), HostResult::Ok);
  for (uint32_t f : {0u, 2u}) {
    for (uint32_t k : {0u, 12345u, channels - 1}) {
      EXPECT_EQ(FloatBits(out.storage[k][f]),
                FloatBits(DecodeSample(HostSampleType::Int24BE, &samples[(f * channels + k) * 3])));
    }
  }
}

}  // namespace
}  // namespace Sonolith
