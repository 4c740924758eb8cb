#include "wrapper/aiff_file_wrapper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "qelcore/qelcore.h"
#include "support/aiff_writer.h"
#include "support/records.h"

namespace Sonolith {
namespace {

using aiff_test::Bytes;
using aiff_test::Comm;
using aiff_test::CommData;
using aiff_test::FileBuilder;
using aiff_test::SharedDir;
using aiff_test::SsndData;
using records_test::kMarker;
using records_test::Record;

std::string WriteFile(const Bytes& bytes) { return aiff_test::WriteNumbered("w", bytes); }

struct Opened {
  std::shared_ptr<AiffFileWrapper> holder = std::make_shared<AiffFileWrapper>();
  std::u16string path;
  HostResult result;
};

Opened OpenPath(const std::string& path) {
  Opened o;
  o.path = std::u16string(qelcore::utility::UTF8to16(path).c_str());
  Record<imFileOpenRec8> rec;
  rec->path = o.path.c_str();
  o.result = o.holder->Open(rec.get());
  return o;
}

Bytes BigEndian16(const std::vector<int16_t>& values) {
  Bytes out;
  for (int16_t v : values) aiff_test::PutBE16(out, static_cast<uint16_t>(v));
  return out;
}

// Stereo 16-bit big-endian, 1000 frames: left = f, right = -f.
std::string Stereo1000() {
  static const std::string path = [] {
    std::vector<int16_t> values;
    for (int f = 0; f < 1000; ++f) {
      values.push_back(static_cast<int16_t>(f * 32));
      values.push_back(static_cast<int16_t>(-f * 32));
    }
    return WriteFile(aiff_test::SimpleFile(2, 16, 44100.0, BigEndian16(values)));
  }();
  return path;
}

float StereoSample(int frame, int channel) {
  return static_cast<float>(frame * 32 * (channel == 0 ? 1 : -1)) / 32768.0f;
}

HostResult Read(Opened& o, int64_t position, uint32_t size,
                std::vector<std::vector<float>>& channels, bool nullSecond = false) {
  std::vector<float*> pointers;
  for (auto& c : channels) pointers.push_back(c.data());
  if (nullSecond) pointers[1] = nullptr;
  Record<imImportAudioRec7> rec;
  rec->position = position;
  rec->size = size;
  rec->buffers = pointers.data();
  return o.holder->ReadAudio(rec.get());
}

TEST(AiffFileWrapperOpen, ResultMapping) {
  struct Case {
    const char* name;
    std::string path;
    HostResult expected;
  };
  FileBuilder riff;
  riff.formId = "RIFF";
  riff.formType = "WAVE";
  riff.Add("fmt ", Bytes(16, 0));
  FileBuilder noComm;
  noComm.Add("SSND", SsndData(Bytes(4, 0)));
  FileBuilder noSsnd;
  Comm comm;
  comm.frames = 10;
  noSsnd.Add("COMM", CommData(comm, false));
  const Case cases[] = {
      {"missing path", SharedDir().path() + "/absent.aif", HostResult::FileNotFound},
      {"RIFF", WriteFile(riff.Build()), HostResult::BadFile},
      {"no COMM", WriteFile(noComm.Build()), HostResult::BadChunk},
      {"no SSND", WriteFile(noSsnd.Build()), HostResult::BadChunk},
      {"ulaw", WriteFile(aiff_test::SimpleFile(1, 16, 8000, Bytes(8, 0), "ulaw")),
       HostResult::BadCompression},
      {"12-bit", WriteFile(aiff_test::SimpleFile(1, 12, 8000, Bytes(8, 0))),
       HostResult::BadSampleFormat},
      {"directory", SharedDir().path(), HostResult::FileNotFound},
      {"good", Stereo1000(), HostResult::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o = OpenPath(c.path);
    EXPECT_EQ(o.result, c.expected);
    std::vector<std::vector<float>> buffers(2, std::vector<float>(4, 1.0f));
    EXPECT_EQ(Read(o, 0, 4, buffers),
              c.expected == HostResult::Ok ? HostResult::Ok : HostResult::InvalidRequest);
  }
  auto holder = std::make_shared<AiffFileWrapper>();
  EXPECT_EQ(holder->Open(nullptr), HostResult::InvalidRequest);
  Record<imFileOpenRec8> nullPath;
  nullPath->path = nullptr;
  EXPECT_EQ(holder->Open(nullPath.get()), HostResult::InvalidRequest);
}

TEST(AiffFileWrapperOpen, FailedReopenClosesThePreviousFile) {
  Opened o = OpenPath(Stereo1000());
  ASSERT_EQ(o.result, HostResult::Ok);
  std::u16string missing = u"/nonexistent/second.aif";
  Record<imFileOpenRec8> rec;
  rec->path = missing.c_str();
  EXPECT_EQ(o.holder->Open(rec.get()), HostResult::FileNotFound);
  std::vector<std::vector<float>> buffers(2, std::vector<float>(4));
  EXPECT_EQ(Read(o, 0, 4, buffers), HostResult::InvalidRequest);
}

// The info fields that GetInfo writes: hasAudio, channels, rate, type, duration, path.
std::vector<std::pair<size_t, size_t>> InfoFields(size_t pathBytes) {
  return {{1, 1}, {174, 4}, {178, 4}, {182, 4}, {186, 8}, {738, pathBytes}};
}

TEST(AiffFileWrapperInfo, OpensItselfAndFillsOnlyItsFields) {
  auto holder = std::make_shared<AiffFileWrapper>();
  std::u16string path(qelcore::utility::UTF8to16(Stereo1000()).c_str());
  Record<FileLocationRecord> location;
  location->path = path.c_str();
  Record<imFileInfoRec8> info;
  ASSERT_EQ(holder->GetInfo(location.get(), info.get()), HostResult::Ok);
  EXPECT_EQ(+location->fileReference, -1);
  EXPECT_EQ(+info->hasAudio, 1);
  EXPECT_EQ(+info->channels, 2);
  EXPECT_EQ(+info->sampleRate, 44100.0f);
  EXPECT_EQ(+info->sampleType, static_cast<int32_t>(HostSampleType::Int16BE));
  EXPECT_EQ(+info->duration, 1000);
  std::u16string stored(path.size() + 1, u'?');
  std::memcpy(stored.data(), reinterpret_cast<const uint8_t*>(info.get()) + 738, stored.size() * 2);
  EXPECT_EQ(stored, path + u'\0');
  EXPECT_TRUE(info.UntouchedExcept(InfoFields((path.size() + 1) * 2)));
}

TEST(AiffFileWrapperInfo, FailuresWriteNothingButTheFileReference) {
  Comm zeroRate;
  zeroRate.frames = 1;
  zeroRate.rate = 0.0;
  FileBuilder rate;
  rate.Add("COMM", CommData(zeroRate, false));
  rate.Add("SSND", SsndData(Bytes(4, 0)));
  struct Case {
    const char* name;
    std::string path;
    HostResult expected;
  };
  const Case cases[] = {
      {"missing", SharedDir().path() + "/gone.aif", HostResult::FileNotFound},
      {"no channels", WriteFile(aiff_test::SimpleFile(0, 16, 44100, {}, "", 100)),
       HostResult::BadSampleFormat},
      {"zero rate", WriteFile(rate.Build()), HostResult::BadSampleRate},
      {"negative rate", WriteFile(aiff_test::SimpleFile(1, 16, -44100, Bytes(8, 0))),
       HostResult::BadSampleRate},
      {"rate past 2^32 - 1", WriteFile(aiff_test::SimpleFile(1, 16, 1e20, Bytes(8, 0))),
       HostResult::BadSampleRate},
      {"ulaw", WriteFile(aiff_test::SimpleFile(1, 16, 8000, Bytes(8, 0), "ulaw")),
       HostResult::BadCompression},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto holder = std::make_shared<AiffFileWrapper>();
    std::u16string path(qelcore::utility::UTF8to16(c.path).c_str());
    Record<FileLocationRecord> location;
    location->path = path.c_str();
    Record<imFileInfoRec8> info;
    EXPECT_EQ(holder->GetInfo(location.get(), info.get()), c.expected);
    EXPECT_EQ(+location->fileReference, -1);
    EXPECT_TRUE(info.UntouchedExcept({}));
  }
  auto holder = std::make_shared<AiffFileWrapper>();
  Record<imFileInfoRec8> info;
  EXPECT_EQ(holder->GetInfo(nullptr, info.get()), HostResult::InvalidRequest);
  EXPECT_TRUE(info.UntouchedExcept({}));
}

TEST(AiffFileWrapperInfo, SampleTypes) {
  struct Case {
    std::string compression;
    int16_t bits;
    HostSampleType type;
  };
  const Case cases[] = {
      {"", 8, HostSampleType::Int8},           {"sowt", 8, HostSampleType::Int8},
      {"", 16, HostSampleType::Int16BE},       {"sowt", 16, HostSampleType::Int16LE},
      {"", 24, HostSampleType::Int24BE},       {"sowt", 24, HostSampleType::Int24LE},
      {"in24", 24, HostSampleType::Int24BE},   {"", 32, HostSampleType::Int32BE},
      {"sowt", 32, HostSampleType::Int32LE},   {"in32", 32, HostSampleType::Int32BE},
      {"fl32", 32, HostSampleType::Float32BE}, {"FL32", 16, HostSampleType::Float32BE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compression + std::to_string(c.bits));
    auto holder = std::make_shared<AiffFileWrapper>();
    std::u16string path(
        qelcore::utility::UTF8to16(
            WriteFile(aiff_test::SimpleFile(1, c.bits, 22050, Bytes(16, 0), c.compression)))
            .c_str());
    Record<FileLocationRecord> location;
    location->path = path.c_str();
    Record<imFileInfoRec8> info;
    ASSERT_EQ(holder->GetInfo(location.get(), info.get()), HostResult::Ok);
    EXPECT_EQ(+info->sampleType, static_cast<int32_t>(c.type));
    EXPECT_EQ(+info->sampleRate, 22050.0f);
  }
}

TEST(AiffFileWrapperInfo, LongPathFillsTheFieldWithoutTerminator) {
  // A file whose path is exactly 2048 UTF-16 units, through a chain of
  // directories (each name well under the file-system limit).
  std::string path = SharedDir().path();
  while (path.size() < 2048 - 210) {
    path += "/" + std::string(200, 'd');
    ASSERT_TRUE(mkdir(path.c_str(), 0700) == 0 || errno == EEXIST);
  }
  path += "/" + std::string(2048 - path.size() - 5, 'f') + ".aif";
  ASSERT_EQ(path.size(), 2048u);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  Bytes bytes = aiff_test::SimpleFile(1, 16, 8000, Bytes(4, 0));
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);

  auto holder = std::make_shared<AiffFileWrapper>();
  std::u16string wide(qelcore::utility::UTF8to16(path).c_str());
  Record<FileLocationRecord> location;
  location->path = wide.c_str();
  Record<imFileInfoRec8> info;
  ASSERT_EQ(holder->GetInfo(location.get(), info.get()), HostResult::Ok);
  std::u16string stored(2048, u'?');
  std::memcpy(stored.data(), reinterpret_cast<const uint8_t*>(info.get()) + 738, 4096);
  EXPECT_EQ(stored, wide);
  EXPECT_TRUE(info.UntouchedExcept(InfoFields(4096)));
}

TEST(AiffFileWrapperRead, RangesAndSilencePastTheEnd) {
  struct Case {
    int64_t position;
    uint32_t size;
    int decoded;  // frames that come from the file
  };
  const Case cases[] = {
      {0, 400, 400}, {900, 400, 100}, {999, 1, 1}, {1000, 400, 0}, {5000, 400, 0}};
  Opened o = OpenPath(Stereo1000());
  ASSERT_EQ(o.result, HostResult::Ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << "+" << c.size);
    std::vector<std::vector<float>> buffers(2, std::vector<float>(c.size + 1, 9.0f));
    ASSERT_EQ(Read(o, c.position, c.size, buffers), HostResult::Ok);
    for (int k = 0; k < 2; ++k) {
      for (uint32_t i = 0; i < c.size; ++i) {
        const float expected = static_cast<int>(i) < c.decoded
                                   ? StereoSample(static_cast<int>(c.position + i), k)
                                   : 0.0f;
        ASSERT_EQ(buffers[k][i], expected) << "channel " << k << " frame " << i;
      }
      EXPECT_EQ(buffers[k][c.size], 9.0f) << "wrote past the request";
    }
  }
}

TEST(AiffFileWrapperRead, RefusedRequestsLeaveBuffersUntouched) {
  Opened o = OpenPath(Stereo1000());
  ASSERT_EQ(o.result, HostResult::Ok);
  std::vector<std::vector<float>> buffers(2, std::vector<float>(8, 9.0f));
  EXPECT_EQ(Read(o, 0, 0, buffers), HostResult::Ok);
  EXPECT_EQ(Read(o, -1, 4, buffers), HostResult::InvalidRequest);
  EXPECT_EQ(Read(o, INT64_MIN, 4, buffers), HostResult::InvalidRequest);
  for (auto& b : buffers) EXPECT_EQ(b, std::vector<float>(8, 9.0f));

  auto empty = std::make_shared<AiffFileWrapper>();
  Record<imImportAudioRec7> rec;
  EXPECT_EQ(empty->ReadAudio(rec.get()), HostResult::InvalidRequest);
  EXPECT_EQ(o.holder->ReadAudio(nullptr), HostResult::InvalidRequest);
}

TEST(AiffFileWrapperRead, NullChannelBufferIsSkipped) {
  Opened o = OpenPath(Stereo1000());
  std::vector<std::vector<float>> buffers(2, std::vector<float>(20, 9.0f));
  ASSERT_EQ(Read(o, 990, 20, buffers, /*nullSecond=*/true), HostResult::Ok);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(buffers[0][i], i < 10 ? StereoSample(990 + i, 0) : 0.0f);
  EXPECT_EQ(buffers[1], std::vector<float>(20, 9.0f));
}

TEST(AiffFileWrapperRead, TooLongAndVanishedDataAnswerReadError) {
  // 8-bit mono whose sound data, in a sparse file, exceeds 2^31 bytes.
  Comm comm;
  comm.channels = 1;
  comm.bits = 8;
  comm.frames = 0xFFFFFFFFu;
  FileBuilder b;
  b.formSizeOverride = 0;
  b.Add("COMM", CommData(comm, false));
  const uint64_t dataBytes = (uint64_t{1} << 31) + 16;
  b.chunks.push_back({"SSND", Bytes(8, 0), static_cast<uint32_t>(dataBytes + 8), true});
  const std::string path = WriteFile(b.Build());
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(12 + 26 + 16 + dataBytes)), 0);
  Opened o = OpenPath(path);
  ASSERT_EQ(o.result, HostResult::Ok);
  std::vector<std::vector<float>> buffers(1, std::vector<float>(4, 9.0f));
  EXPECT_EQ(Read(o, 0, 0x80000000u, buffers), HostResult::ReadError);
  EXPECT_EQ(buffers[0], std::vector<float>(4, 9.0f));

  // The file shrinks after it was opened.
  ASSERT_EQ(truncate(path.c_str(), 50), 0);
  EXPECT_EQ(Read(o, 0, 4, buffers), HostResult::ReadError);
  EXPECT_EQ(buffers[0], std::vector<float>(4, 9.0f));
}

TEST(AiffFileWrapperRead, NoFramesDeliversSilence) {
  Opened o = OpenPath(WriteFile(aiff_test::SimpleFile(2, 16, 44100, {}, "", 0)));
  ASSERT_EQ(o.result, HostResult::Ok);
  std::vector<std::vector<float>> buffers(2, std::vector<float>(5, 9.0f));
  ASSERT_EQ(Read(o, 0, 5, buffers), HostResult::Ok);
  for (auto& c : buffers) EXPECT_EQ(c, std::vector<float>(5, 0.0f));
}

// A plain reference decode of stored bytes, independent of the routines.
float Reference(const uint8_t* p, int bytes, bool little, bool isFloat) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[little ? bytes - 1 - i : i];
  if (isFloat) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  const int shift = 32 - 8 * bytes;
  const int32_t s = static_cast<int32_t>(v << shift) >> shift;
  return static_cast<float>(static_cast<double>(s) / std::ldexp(1.0, 8 * bytes - 1));
}

TEST(AiffFileWrapperRead, EveryEncodingThreeChannels) {
  struct Case {
    std::string compression;
    int16_t bits;
    int bytes;
    bool little;
    bool isFloat;
  };
  const Case cases[] = {
      {"", 8, 1, false, false},     {"sowt", 8, 1, true, false},  {"", 16, 2, false, false},
      {"sowt", 16, 2, true, false}, {"", 24, 3, false, false},    {"in24", 24, 3, false, false},
      {"sowt", 24, 3, true, false}, {"", 32, 4, false, false},    {"in32", 32, 4, false, false},
      {"sowt", 32, 4, true, false}, {"fl32", 32, 4, false, true},
  };
  const int channels = 3;
  const uint32_t frames = 37;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compression + std::to_string(c.bits));
    Bytes stored = aiff_test::RandomBytes(frames * channels * c.bytes, c.bits + c.bytes);
    Opened o =
        OpenPath(WriteFile(aiff_test::SimpleFile(channels, c.bits, 48000, stored, c.compression)));
    ASSERT_EQ(o.result, HostResult::Ok);
    std::vector<std::vector<float>> buffers(channels, std::vector<float>(frames));
    ASSERT_EQ(Read(o, 0, frames, buffers), HostResult::Ok);
    for (int k = 0; k < channels; ++k) {
      for (uint32_t f = 0; f < frames; ++f) {
        const float expected =
            Reference(&stored[(f * channels + k) * c.bytes], c.bytes, c.little, c.isFloat);
        uint32_t a, e;
        std::memcpy(&a, &buffers[k][f], 4);
        std::memcpy(&e, &expected, 4);
        ASSERT_EQ(a, e) << "channel " << k << " frame " << f;
      }
    }
  }
}

std::vector<int32_t> LayoutLabels(Opened& o, HostResult& result,
                                  Record<imGetAudioChannelLayoutRec>& rec) {
  result = o.holder->OnGetAudioChannelLayout(rec.get());
  std::vector<int32_t> labels(32);
  std::memcpy(labels.data(), reinterpret_cast<const uint8_t*>(rec.get()) + 8, 128);
  return labels;
}

TEST(AiffFileWrapperLayout, LabelsForEachChannel) {
  constexpr int32_t M = static_cast<int32_t>(0xA5A5A5A5u);
  struct Case {
    const char* name;
    int16_t channels;
    std::vector<int32_t> first;
  };
  const Case cases[] = {
      {"stereo", 2, {100, 101}},
      {"mono", 1, {0}},
      {"six", 6, {100, 107, 102, 101, 108, 106}},
      {"forty", 40, std::vector<int32_t>(32, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o =
        OpenPath(WriteFile(aiff_test::SimpleFile(c.channels, 8, 8000, Bytes(c.channels, 0))));
    ASSERT_EQ(o.result, HostResult::Ok);
    Record<imGetAudioChannelLayoutRec> rec;
    HostResult result;
    std::vector<int32_t> labels = LayoutLabels(o, result, rec);
    EXPECT_EQ(result, HostResult::Ok);
    std::vector<int32_t> expected = c.first;
    expected.resize(32, M);
    EXPECT_EQ(labels, expected);
    EXPECT_TRUE(rec.UntouchedExcept({{8, 4 * c.first.size()}}));
  }
  Opened none = OpenPath(WriteFile(aiff_test::SimpleFile(0, 16, 8000, {}, "", 10)));
  ASSERT_EQ(none.result, HostResult::Ok);
  Record<imGetAudioChannelLayoutRec> rec;
  EXPECT_EQ(none.holder->OnGetAudioChannelLayout(rec.get()), HostResult::Unsupported);
  EXPECT_TRUE(rec.UntouchedExcept({}));
  auto empty = std::make_shared<AiffFileWrapper>();
  EXPECT_EQ(empty->OnGetAudioChannelLayout(rec.get()), HostResult::InvalidRequest);
}

std::string Analysis(Opened& o, int32_t bufferSize, HostResult& result,
                     std::vector<char>& storage) {
  storage.assign(64 + (bufferSize > 0 ? bufferSize : 0), static_cast<char>(kMarker));
  Record<imAnalysisRec> rec;
  rec->bufferSize = bufferSize;
  rec->buffer = storage.data();
  result = o.holder->OnAnalysis(rec.get());
  EXPECT_TRUE(rec.UntouchedExcept({{16, 4}, {20, 8}})) << "record fields other than the inputs";
  return std::string(storage.data(), strnlen(storage.data(), storage.size()));
}

TEST(AiffFileWrapperAnalysis, DescriptionAndTruncation) {
  qelcore::config::Localizer::Get().ClearTranslations();
  Opened o = OpenPath(Stereo1000());
  std::vector<char> storage;
  HostResult result;
  EXPECT_EQ(Analysis(o, 4096, result, storage),
            "Audio IFF 16-bit Integer (Big-Endian)\nStereo (L, R)");
  EXPECT_EQ(result, HostResult::Ok);
  EXPECT_EQ(Analysis(o, 10, result, storage), "Audio IFF");
  EXPECT_EQ(storage[10], static_cast<char>(kMarker));
  for (int32_t size : {0, -3}) {
    Analysis(o, size, result, storage);
    EXPECT_EQ(result, HostResult::Ok);
    EXPECT_EQ(storage, std::vector<char>(storage.size(), static_cast<char>(kMarker))) << size;
  }
  EXPECT_EQ(Analysis(o, 1, result, storage), "") << "room for the zero alone";
  EXPECT_EQ(storage[1], static_cast<char>(kMarker));

  Opened none = OpenPath(WriteFile(aiff_test::SimpleFile(0, 16, 8000, {}, "", 10)));
  EXPECT_EQ(Analysis(none, 4096, result, storage), "Audio IFF 16-bit Integer (Big-Endian)");
  Opened mono = OpenPath(WriteFile(aiff_test::SimpleFile(1, 24, 8000, Bytes(3, 0), "sowt")));
  EXPECT_EQ(Analysis(mono, 4096, result, storage),
            "Audio IFF 24-bit Integer (Little-Endian)\nNone");

  auto empty = std::make_shared<AiffFileWrapper>();
  Record<imAnalysisRec> rec;
  EXPECT_EQ(empty->OnAnalysis(rec.get()), HostResult::InvalidRequest);
  EXPECT_EQ(o.holder->OnAnalysis(nullptr), HostResult::InvalidRequest);
}

TEST(AiffFileWrapperAnalysis, TranslatedTextIsCutAtACharacterBoundary) {
  auto& localizer = qelcore::config::Localizer::Get();
  localizer.ClearTranslations();
  // "Données" then a 3-byte "€".
  localizer.SetTranslation("$$$/Sonolith/AiffFileWrapper/DescriptionLayout",
                           "Donn\xC3\xA9\x65s \xE2\x82\xAC @0");
  Opened o = OpenPath(Stereo1000());
  std::vector<char> storage;
  HostResult result;
  const std::string full = "Donn\xC3\xA9\x65s \xE2\x82\xAC 16-bit Integer (Big-Endian)";
  EXPECT_EQ(Analysis(o, 4096, result, storage), full);
  struct Case {
    int32_t bufferSize;
    std::string text;
  };
  const Case cases[] = {
      {5, "Donn"},
      {6, "Donn"},
      {7, "Donn\xC3\xA9"},
      {10, "Donn\xC3\xA9\x65s "},
      {11, "Donn\xC3\xA9\x65s "},
      {12, "Donn\xC3\xA9\x65s "},
      {13, "Donn\xC3\xA9\x65s \xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Analysis(o, c.bufferSize, result, storage), c.text) << c.bufferSize;
    EXPECT_EQ(result, HostResult::Ok);
  }
  localizer.ClearTranslations();
}

}  // namespace
}  // namespace Sonolith
