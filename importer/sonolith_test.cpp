// The importer object: the reader choice from the debug keys, the open and
// dispose rules, the routing without a reader, and the info fallback from the
// legacy reader to the audio-file reader to the platform decoder.
#include "importer/sonolith.h"

#include <ostream>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/aiff_writer.h"
#include "bellwort/bellwort.h"
#include "legacy/legacy_aiff_importer.h"
#include "qelcore/settings.h"
#include "wrapper/aiff_file_wrapper.h"

// Result codes by number in failure messages.
inline void PrintTo(HostResult result, std::ostream* out) { *out << static_cast<int32_t>(result); }

namespace Sonolith {
inline void PrintTo(BackendKind kind, std::ostream* out) { *out << static_cast<int32_t>(kind); }
namespace {

// Packed record fields are compared through a copy: gtest binds references,
// which must not point at unaligned members.
template <typename T>
T Value(T value) {
  return value;
}

constexpr char kAudioFileKey[] = "Sonolith.DisableQELAudioFile";
constexpr char kLegacyKey[] = "Sonolith.DisableLegacyAIFFParser";

void SetKey(const char* key, const std::optional<std::string>& value) {
  if (value) {
    qelcore::settings::SetDebugEntry(key, *value);
  } else {
    qelcore::settings::RemoveDebugEntry(key);
  }
}

class SonolithTest : public ::testing::Test {
 protected:
  void SetUp() override { qelcore::settings::ClearDebugDatabase(); }
  void TearDown() override { qelcore::settings::ClearDebugDatabase(); }

  // An open record for path; the record keeps the UTF-16 text alive.
  struct OpenRecord {
    explicit OpenRecord(const std::string& path) : text(path.begin(), path.end()) {
      record.path = text.c_str();
    }
    std::u16string text;
    imFileOpenRec8 record{};
  };

  struct LocationRecord {
    explicit LocationRecord(const std::string& path) : text(path.begin(), path.end()) {
      record.path = text.c_str();
    }
    std::u16string text;
    FileLocationRecord record{};
  };

  // The records of the open and info requests on one path, and those
  // requests issued to an object.
  struct Requests {
    explicit Requests(const std::string& path) : open(path), location(path) {}
    HostResult Open(Sonolith& object) { return object.OpenFile(&fileReference, &open.record); }
    HostResult Info(Sonolith& object) { return object.GetInfo(&location.record, &info); }
    OpenRecord open;
    LocationRecord location;
    int64_t fileReference = -1;
    imFileInfoRec8 info{};
  };

  aiff_test::TempDir dir_;
  std::string missing_ = "/nonexistent/sonolith/missing.aif";
};

TEST_F(SonolithTest, ReadBoolKeyIsTrueOnlyForTheExactText) {
  struct Case {
    std::optional<std::string> value;
    bool expected;
  } cases[] = {
      {std::nullopt, false}, {"true", true},   {"TRUE", false}, {"True", false},
      {"1", false},          {"yes", false},   {"true ", false}, {" true", false},
      {"", false},           {"truee", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<absent>"));
    SetKey(kLegacyKey, c.value);
    EXPECT_EQ(ReadBoolKey(kLegacyKey, false), c.expected);
  }
  qelcore::settings::RemoveDebugEntry(kLegacyKey);
  EXPECT_TRUE(ReadBoolKey(kLegacyKey, true));
}

TEST_F(SonolithTest, FirstOpenChoosesTheReaderFromBothKeys) {
  using K = BackendKind;
  struct Case {
    std::optional<std::string> disableAudioFile;
    std::optional<std::string> disableLegacy;
    BackendKind expected;
  } cases[] = {
      {std::nullopt, std::nullopt, K::Legacy},
      {"true", std::nullopt, K::Legacy},
      {std::nullopt, "true", K::AudioFile},
      {"false", "true", K::AudioFile},
      {"true", "true", K::PlatformDecoder},
      {"true", "TRUE", K::Legacy},
      {"true", "1", K::Legacy},
      {"true", "true ", K::Legacy},
      {"TRUE", "true", K::AudioFile},
      {"1", "true", K::AudioFile},
      {"true ", "true", K::AudioFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disableAudioFile.value_or("<absent>") + " / " +
                 c.disableLegacy.value_or("<absent>"));
    SetKey(kAudioFileKey, c.disableAudioFile);
    SetKey(kLegacyKey, c.disableLegacy);
    Sonolith object;
    OpenRecord open(missing_);
    int64_t fileReference = -1;
    object.OpenFile(&fileReference, &open.record);
    EXPECT_EQ(object.backendKind, c.expected);
    // Only the chosen kind's holder may hold a reader.
    EXPECT_EQ(object.legacyReader != nullptr, c.expected == K::Legacy);
    EXPECT_FALSE(object.decoder != nullptr && c.expected != K::PlatformDecoder);
    EXPECT_FALSE(object.audioFileReader != nullptr && c.expected != K::AudioFile);
  }
}

TEST_F(SonolithTest, ChoiceIsMadeOncePerObject) {
  Sonolith object;
  OpenRecord open(missing_);
  int64_t fileReference = -1;
  object.OpenFile(&fileReference, &open.record);
  ASSERT_EQ(object.backendKind, BackendKind::Legacy);
  SetKey(kAudioFileKey, "true");
  SetKey(kLegacyKey, "true");
  object.OpenFile(&fileReference, &open.record);
  EXPECT_EQ(object.backendKind, BackendKind::Legacy);
  // A new object follows the changed keys.
  Sonolith other;
  other.OpenFile(&fileReference, &open.record);
  EXPECT_EQ(other.backendKind, BackendKind::PlatformDecoder);
}

TEST_F(SonolithTest, OpenRewritesOnlyAFileReferenceOfMinusOne) {
  struct Case {
    int64_t before;
    int64_t after;
  } cases[] = {{-1, 1}, {0, 0}, {1, 1}, {7, 7}, {-2, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    Sonolith object;
    OpenRecord open(missing_);
    int64_t fileReference = c.before;
    // The open fails (no such file), and the reference is still rewritten.
    EXPECT_NE(object.OpenFile(&fileReference, &open.record), HostResult::Ok);
    EXPECT_EQ(fileReference, c.after);
  }

  Sonolith object;
  OpenRecord open(missing_);
  int64_t fileReference = -1;
  EXPECT_EQ(object.OpenFile(nullptr, &open.record), HostResult::InvalidRequest);
  EXPECT_EQ(object.OpenFile(&fileReference, nullptr), HostResult::InvalidRequest);
  EXPECT_EQ(fileReference, -1);
  EXPECT_EQ(object.backendKind, BackendKind::None);
}

TEST_F(SonolithTest, WithoutAReaderRequestsAnswerInvalidRequestButReleaseAndResetSucceed) {
  Sonolith object;
  LocationRecord location(missing_);
  imFileInfoRec8 info{};
  imImportAudioRec7 audio{};
  imGetAudioChannelLayoutRec layout{};
  imAnalysisRec analysis{};
  EXPECT_EQ(object.GetInfo(&location.record, &info), HostResult::InvalidRequest);
  EXPECT_EQ(object.ReadAudio(&audio), HostResult::InvalidRequest);
  EXPECT_EQ(object.ReadNextAudio(&audio), HostResult::InvalidRequest);
  EXPECT_EQ(object.GetChannelLayout(&layout), HostResult::InvalidRequest);
  EXPECT_EQ(object.GetAnalysis(&analysis), HostResult::InvalidRequest);
  EXPECT_EQ(object.CloseFileHandle(), HostResult::Ok);
  EXPECT_EQ(object.ResetPosition(), HostResult::Ok);
  EXPECT_EQ(object.ReleaseReaders(), HostResult::InvalidRequest);
  EXPECT_EQ(object.backendKind, BackendKind::None);
}

TEST_F(SonolithTest, ReleaseEmptiesTheHolderOfTheChosenReader) {
  SetKey(kAudioFileKey, "true");
  SetKey(kLegacyKey, "true");
  Sonolith decoderObject;
  OpenRecord open(missing_);
  int64_t fileReference = -1;
  decoderObject.OpenFile(&fileReference, &open.record);
  ASSERT_NE(decoderObject.decoder, nullptr);
  EXPECT_EQ(decoderObject.ReleaseReaders(), HostResult::Ok);
  EXPECT_EQ(decoderObject.decoder, nullptr);
  // Requests that need the decoder answer 5 once it is gone.
  imImportAudioRec7 audio{};
  EXPECT_EQ(decoderObject.ReadAudio(&audio), HostResult::InvalidRequest);

  qelcore::settings::ClearDebugDatabase();
  Sonolith legacyObject;
  legacyObject.OpenFile(&fileReference, &open.record);
  ASSERT_NE(legacyObject.legacyReader, nullptr);
  legacyObject.ReleaseReaders();
  // The legacy reader is closed but stays held until the object is destroyed.
  EXPECT_NE(legacyObject.legacyReader, nullptr);
}

TEST_F(SonolithTest, LegacyReaderDeclinesLayoutAndAnalysis) {
  Sonolith object;
  object.backendKind = BackendKind::Legacy;
  imGetAudioChannelLayoutRec layout{};
  imAnalysisRec analysis{};
  imImportAudioRec7 audio{};
  EXPECT_EQ(object.GetChannelLayout(&layout), HostResult::Unsupported);
  EXPECT_EQ(object.GetAnalysis(&analysis), HostResult::Unsupported);
  // No legacy reader held: reads 5, release of the file and reset 0.
  EXPECT_EQ(object.ReadAudio(&audio), HostResult::InvalidRequest);
  EXPECT_EQ(object.ReadNextAudio(&audio), HostResult::InvalidRequest);
  EXPECT_EQ(object.CloseFileHandle(), HostResult::Ok);
  EXPECT_EQ(object.ResetPosition(), HostResult::Ok);
  EXPECT_EQ(object.ReleaseReaders(), HostResult::Ok);
}

TEST_F(SonolithTest, NeedsFallbackEndsTheChainOnlyForFinalCodes) {
  const std::vector<int32_t> final = {0,  3,  12, 14, 15,  16,  17,  18,  19,  20,  24,
                                      25, 28, 31, 40, 100, 101, 102, 255, 300, 301, 400};
  for (int32_t code = -300; code <= 500; ++code) {
    const bool isFinal = std::find(final.begin(), final.end(), code) != final.end();
    EXPECT_EQ(NeedsFallback(code), !isFinal) << code;
  }
  EXPECT_TRUE(NeedsFallback(INT32_MIN));
  EXPECT_TRUE(NeedsFallback(INT32_MAX));
}

// The info fallback with the real readers.

aiff_test::Bytes Stereo16Samples() {
  aiff_test::Bytes samples;
  for (int16_t v : {0, 1000, -1000, 32767, -32768, 5}) aiff_test::PutBE16(samples, static_cast<uint16_t>(v));
  return samples;
}

TEST_F(SonolithTest, LegacyReaderDescribesAPlainAiffAndStaysInCharge) {
  const std::string path = dir_.Write("plain.aif", aiff_test::SimpleFile(2, 16, 44100, Stereo16Samples()));
  Sonolith object;
  Requests file(path);
  ASSERT_EQ(file.Open(object), HostResult::Ok);
  EXPECT_EQ(file.Info(object), HostResult::Ok);
  EXPECT_EQ(object.backendKind, BackendKind::Legacy);
  EXPECT_NE(object.legacyReader, nullptr);
  EXPECT_EQ(Value(file.info.channels), 2);
  EXPECT_EQ(Value(file.info.duration), 3);
}

TEST_F(SonolithTest, FileTheLegacyParserRejectsIsDescribedAndReadByTheAudioFileReader) {
  // "in32" is outside the legacy parser's table (30); the file model reads it.
  aiff_test::Bytes samples;
  const int32_t values[] = {0, 0x40000000, INT32_MIN, INT32_MAX};
  for (int32_t v : values) aiff_test::PutBE32(samples, static_cast<uint32_t>(v));
  const std::string path = dir_.Write("in32.aifc", aiff_test::SimpleFile(2, 32, 48000, samples, "in32"));
  Sonolith object;
  Requests file(path);
  file.Open(object);
  ASSERT_EQ(object.backendKind, BackendKind::Legacy);

  ASSERT_EQ(file.Info(object), HostResult::Ok);
  EXPECT_EQ(object.backendKind, BackendKind::AudioFile);
  EXPECT_EQ(object.legacyReader, nullptr);
  EXPECT_NE(object.audioFileReader, nullptr);
  EXPECT_EQ(object.decoder, nullptr);
  EXPECT_EQ(Value(file.info.channels), 2);
  EXPECT_EQ(Value(file.info.duration), 2);

  // Later reads go to the audio-file reader: both read selectors give the same frames.
  for (bool continuing : {false, true}) {
    SCOPED_TRACE(continuing);
    float left[2] = {9, 9}, right[2] = {9, 9};
    float* buffers[2] = {left, right};
    imImportAudioRec7 audio{};
    audio.position = 0;
    audio.size = 2;
    audio.buffers = buffers;
    const HostResult result = continuing ? object.ReadNextAudio(&audio) : object.ReadAudio(&audio);
    ASSERT_EQ(result, HostResult::Ok);
    EXPECT_EQ(left[0], 0.0f);
    EXPECT_EQ(right[0], 0.5f);
    EXPECT_EQ(left[1], -1.0f);
  }
}

TEST_F(SonolithTest, MissingFileWithTheAudioFileReaderInChargeEndsWithFileNotFound) {
  SetKey(kLegacyKey, "true");
  Sonolith object;
  Requests file(missing_);
  file.Open(object);
  ASSERT_EQ(object.backendKind, BackendKind::AudioFile);
  EXPECT_EQ(file.Info(object), HostResult::FileNotFound);
  // No decoder was tried.
  EXPECT_EQ(object.backendKind, BackendKind::AudioFile);
  EXPECT_EQ(object.decoder, nullptr);
}

TEST_F(SonolithTest, FileOnlyThePlatformDecoderReadsIsServedByIt) {
  // "fl64" is outside both in-process readers; the platform decoder reads it.
  aiff_test::Bytes samples;
  for (double v : {0.5, -0.25, 1.0}) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    aiff_test::PutBE32(samples, static_cast<uint32_t>(bits >> 32));
    aiff_test::PutBE32(samples, static_cast<uint32_t>(bits));
  }
  const std::string path = dir_.Write("fl64.aifc", aiff_test::SimpleFile(1, 64, 8000, samples, "fl64"));
  Sonolith object;
  Requests file(path);
  ASSERT_EQ(file.Open(object), HostResult::Ok);
  ASSERT_EQ(file.Info(object), HostResult::Ok);
  EXPECT_EQ(object.backendKind, BackendKind::PlatformDecoder);
  EXPECT_EQ(object.legacyReader, nullptr);
  EXPECT_EQ(object.audioFileReader, nullptr);
  ASSERT_NE(object.decoder, nullptr);
  EXPECT_EQ(Value(file.info.duration), 3);

  float mono[3] = {9, 9, 9};
  float* buffers[1] = {mono};
  imImportAudioRec7 audio{};
  audio.size = 3;
  audio.buffers = buffers;
  ASSERT_EQ(object.ReadAudio(&audio), HostResult::Ok);
  EXPECT_EQ(mono[0], 0.5f);
  EXPECT_EQ(mono[1], -0.25f);
  EXPECT_EQ(mono[2], 1.0f);
  EXPECT_EQ(object.ReleaseReaders(), HostResult::Ok);
  EXPECT_EQ(object.decoder, nullptr);
}

TEST_F(SonolithTest, FileNoReaderAcceptsGetsTheDecoderAnswerAndThenNoReader) {
  const std::string path = dir_.Write("noise.aif", aiff_test::RandomBytes(300, 7));
  imFileInfoRec8 direct{};
  const int32_t decoderAnswer =
      Bellwort::Decoder().Open(qelcore::utility::UTF8to16(path), &direct);
  ASSERT_TRUE(NeedsFallback(decoderAnswer)) << decoderAnswer;

  Sonolith object;
  Requests file(path);
  file.Open(object);
  EXPECT_EQ(static_cast<int32_t>(file.Info(object)), decoderAnswer);
  EXPECT_EQ(object.backendKind, BackendKind::PlatformDecoder);
  EXPECT_EQ(object.legacyReader, nullptr);
  EXPECT_EQ(object.audioFileReader, nullptr);
  EXPECT_EQ(object.decoder, nullptr);

  imImportAudioRec7 audio{};
  imGetAudioChannelLayoutRec layout{};
  imAnalysisRec analysis{};
  EXPECT_EQ(object.ReadAudio(&audio), HostResult::InvalidRequest);
  EXPECT_EQ(object.ReadNextAudio(&audio), HostResult::InvalidRequest);
  EXPECT_EQ(object.GetChannelLayout(&layout), HostResult::InvalidRequest);
  EXPECT_EQ(object.GetAnalysis(&analysis), HostResult::InvalidRequest);
  EXPECT_EQ(object.ReleaseReaders(), HostResult::Ok);

  // A second info request tries a new decoder, which fails the same way.
  EXPECT_EQ(static_cast<int32_t>(file.Info(object)), decoderAnswer);
  EXPECT_EQ(object.decoder, nullptr);
}

TEST_F(SonolithTest, InfoWithoutRecordsOrPathAnswersInvalidRequest) {
  SetKey(kAudioFileKey, "true");
  SetKey(kLegacyKey, "true");
  Sonolith object;
  OpenRecord open(missing_);
  int64_t fileReference = -1;
  object.OpenFile(&fileReference, &open.record);
  imFileInfoRec8 info{};
  FileLocationRecord noPath{};
  EXPECT_EQ(object.GetInfo(nullptr, &info), HostResult::InvalidRequest);
  EXPECT_EQ(object.GetInfo(&noPath, nullptr), HostResult::InvalidRequest);
  EXPECT_EQ(object.GetInfo(&noPath, &info), HostResult::InvalidRequest);
}

}  // namespace
}  // namespace Sonolith
