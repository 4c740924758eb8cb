// The platform decoder through the whole chain: libsonolith.so loaded by the
// reference host client, every request through xImportEntry, compared with the
// peers' decodes (the ffmpeg command for compressed files, libsndfile for PCM).
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/plugin_client.h"
#include "importer/sonolith.h"
#include "qelcore/qelcore.h"
#include "qelcore/settings.h"
#include "support/decoder_oracle.h"
#include "support/aiff_writer.h"
#include "support/peer_oracle.h"
#include "support/plugin_fixture.h"
#include "support/trail_recorder.h"

namespace {

using bellwort_test::OracleFile;
using peer_oracle::SameFloats;

// Setting either key to "true" takes that reader out of the order. With both set, only the
// platform decoder is left to answer, which is how the tests below force a file on it that an
// earlier reader would take.
constexpr const char* kDisableFileModel = Sonolith::kDisableFileModelKey;
constexpr const char* kDisableLegacy = Sonolith::kDisableLegacyKey;

// Dereferences without a check, which holds because SetUp asserts that the plug-in is loaded
// before a test body runs.
sonolith_host::Plugin& ThePlugin() { return *plugin_fixture::LoadedPlugin(); }

// The ffmpeg command's decode as the oracle's decode.
peer_oracle::SndfileDecode Reference(const OracleFile& oracle) {
  return peer_oracle::FromInterleaved(oracle.reference, oracle.encoding.channels);
}

// Every channel of frames [position, position + size) through selector 25, or
// through selector 30 when continuing.
int32_t Read(sonolith_host::ImportedFile& file, int channels, int64_t position, uint32_t size,
             std::vector<std::vector<float>>& out, bool continuing = false) {
  // The filler -7.5 is neither silence nor a normal sample, so a frame the plug-in leaves
  // unwritten fails the comparison instead of passing as a zero. The buffers get their final size
  // here, before their addresses are taken; resizing them later would leave the pointers dangling.
  out.assign(static_cast<size_t>(channels), std::vector<float>(size, -7.5f));
  std::vector<float*> pointers;
  for (auto& channel : out) pointers.push_back(channel.data());
  return continuing ? file.ReadNextAudio(position, size, pointers.data())
                    : file.ReadAudio(position, size, pointers.data());
}

// Marks the decoder's description so a test can tell that it answered.
class DecoderDescriptionMark {
 public:
  // The test and the plug-in use the same Localizer, so a translation set here changes the text
  // that GetAnalysis returns when the decoder describes the file. Tests then look for the
  // "decoder: " prefix.
  DecoderDescriptionMark() {
    qelcore::config::Localizer::Get().SetTranslation("$$$/Bellwort/Description",
                                                     "decoder: @0 | @1");
  }
  // Clears every translation, not just the one set above, and does so even when a failed ASSERT
  // leaves the test early.
  ~DecoderDescriptionMark() { qelcore::config::Localizer::Get().ClearTranslations(); }
};

// The oracle files are written once and shared by all tests of the suite through files_ and dir_.
// A test that needs a damaged or changing file must therefore make its own, as the last two do.
class DecoderChain : public bellwort_test::OracleFilesSuite<DecoderChain> {
 protected:
  static void SetUpTestSuite() { WriteFiles("chain", 3.0, 7); }
  void SetUp() override {
    ASSERT_PLUGIN_LOADED();
    // Debug entries outlive the test that sets them, and the tests here do not remove theirs.
    // Without these two calls a test's result would depend on which one ran before it.
    qelcore::settings::RemoveDebugEntry(kDisableFileModel);
    qelcore::settings::RemoveDebugEntry(kDisableLegacy);
  }
};

// No key is set, so the readers before the decoder are asked first and have to decline each file.
// The mark proves that the decoder answered, and the samples must equal the ffmpeg command's
// exactly, without a tolerance.
TEST_F(DecoderChain, CompressedFilesImportWithDefaultKeysBitForBit) {
  DecoderDescriptionMark mark;
  for (const OracleFile& oracle : *files_) {
    SCOPED_TRACE(oracle.path + " (" + oracle.encoding.compression + ")");
    const peer_oracle::SndfileDecode reference = Reference(oracle);
    sonolith_host::ImportedFile file(ThePlugin(), oracle.path);
    file.Open();
    sonolith_host::ImportedFile::Info info;
    ASSERT_EQ(file.GetInfo(info), 0);
    EXPECT_EQ(info.channels, oracle.encoding.channels);
    EXPECT_EQ(info.sampleRate, static_cast<float>(oracle.encoding.rate));
    EXPECT_EQ(info.duration, oracle.Frames());
    std::string text;
    ASSERT_EQ(file.GetAnalysis(text), 0);
    // Searching backward from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind("decoder: ", 0), 0u) << "answered by the platform decoder: " << text;
    int channels = oracle.encoding.channels;
    // Continuing 4096-frame reads over the whole file and past its end.
    for (int64_t position = 0; position < oracle.Frames() + 4096; position += 4096) {
      std::vector<std::vector<float>> out;
      // The loop bound leaves exactly one read that starts at or after the end. With 10000 frames
      // the positions are 0, 4096, 8192 and 12288: the third runs over the end and the fourth lies
      // wholly past it, and both must still answer 0.
      ASSERT_EQ(Read(file, channels, position, 4096, out, true), 0);
      ASSERT_TRUE(SameFloats(reference, position, 4096, out));
    }
    // Reads at positions, backward and forward, across codec blocks.
    std::mt19937 random(static_cast<uint32_t>(oracle.Frames()));
    // The generator is seeded with the frame count, so a failing range comes back on the next run
    // with the same file. Positions reach 10 frames past the end and sizes reach 6000, so reads
    // may cross the end or start behind it.
    for (int i = 0; i < 40; ++i) {
      int64_t position = std::uniform_int_distribution<int64_t>(0, oracle.Frames() + 10)(random);
      uint32_t size = std::uniform_int_distribution<uint32_t>(1, 6000)(random);
      std::vector<std::vector<float>> out;
      ASSERT_EQ(Read(file, channels, position, size, out), 0);
      ASSERT_TRUE(SameFloats(reference, position, size, out))
          << "range " << position << " + " << size;
    }
  }
}

TEST_F(DecoderChain, FilesFromAnotherWriterImportBitForBit) {
  const std::string folder = "/usr/lib/python3.11/test/audiodata/";
  int found = 0;
  for (const char* name : {"pluck-ulaw.aifc", "pluck-alaw.aifc"}) {
    std::string path = folder + name;
    // A sample file that cannot be read is passed over, and the test counts as skipped only when
    // neither is there.
    if (access(path.c_str(), R_OK) != 0) continue;
    ++found;
    SCOPED_TRACE(path);
    sonolith_host::ImportedFile file(ThePlugin(), path);
    file.Open();
    sonolith_host::ImportedFile::Info info;
    ASSERT_EQ(file.GetInfo(info), 0);
    // The channel count is used to split the reference into frames, so it has to be positive
    // before the next step.
    ASSERT_GT(info.channels, 0);
    const auto reference =
        peer_oracle::FromInterleaved(bellwort_test::FfmpegDecode(path), info.channels);
    ASSERT_EQ(info.duration, reference.frames);
    std::vector<std::vector<float>> out;
    ASSERT_EQ(Read(file, info.channels, 0, static_cast<uint32_t>(info.duration), out), 0);
    EXPECT_TRUE(SameFloats(reference, 0, info.duration, out));
  }
  if (found == 0) GTEST_SKIP() << "libpython3.11-testsuite is not installed";
}

// The earlier readers would take plain PCM themselves, so both are switched off to bring these
// files to the decoder. Each case makes a file with another tool or sample format and compares the
// import with libsndfile's decode.
TEST_F(DecoderChain, PcmFilesThroughTheDecoderMatchLibsndfile) {
  qelcore::settings::SetDebugEntry(kDisableFileModel, "true");
  qelcore::settings::SetDebugEntry(kDisableLegacy, "true");
  DecoderDescriptionMark mark;
  aiff_test::TempDir dir;
  const std::string source = bellwort_test::SourceInput(2, 44100, 1.5);
  const std::string ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
  struct Case {
    std::string name;
    std::string command;  // writes @ (the file)
    // The sample type the info request must report. It includes the byte order, so sowt expects
    // Int16LE where the plain 16-bit file expects Int16BE.
    HostSampleType type;
  };
  // sndfile-convert picks the container from the file extension, so those cases write @.aifc first
  // and then rename it to the common path.
  const Case cases[] = {
      {"ffmpeg s8", ffmpeg + source + " -c:a pcm_s8 -f aiff @", HostSampleType::Int8},
      {"ffmpeg s16be", ffmpeg + source + " -c:a pcm_s16be -f aiff @", HostSampleType::Int16BE},
      {"ffmpeg s24be", ffmpeg + source + " -c:a pcm_s24be -f aiff @", HostSampleType::Int24BE},
      {"ffmpeg s32be", ffmpeg + source + " -c:a pcm_s32be -f aiff @", HostSampleType::Int32BE},
      {"ffmpeg fl32", ffmpeg + source + " -c:a pcm_f32be -f aiff @", HostSampleType::Float32BE},
      {"sox 24-bit AIFF-C", ffmpeg + source + " -c:a pcm_s24le @.wav && sox @.wav -b 24 -t aifc @",
       HostSampleType::Int24BE},
      {"ffmpeg sowt", ffmpeg + source + " -c:a pcm_s16le -f aiff @", HostSampleType::Int16LE},
      {"libsndfile 16-bit",
       ffmpeg + source +
           " -c:a pcm_s16le @.wav && sndfile-convert -pcm16 @.wav @.aifc"
           " >/dev/null && mv @.aifc @",
       HostSampleType::Int16BE},
      {"libsndfile 8-bit",
       ffmpeg + source +
           " -c:a pcm_s16le @.wav && sndfile-convert -pcms8 @.wav @.aifc"
           " >/dev/null && mv @.aifc @",
       HostSampleType::Int8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.path() + "/pcm.aif";
    std::string command = c.command;
    // Replaces each @, including those in @.wav and @.aifc, which become names beside the target
    // such as pcm.aif.wav. The search restarts at the beginning each time, so the path itself must
    // hold no @, or the loop would never end.
    for (size_t at; (at = command.find('@')) != std::string::npos;) command.replace(at, 1, path);
    // Every case writes the same path over the previous one. The ImportedFile below lives only for
    // one turn of the loop, so it is gone before the next command runs.
    bellwort_test::Run(command);
    peer_oracle::SndfileDecode reference;
    ASSERT_TRUE(peer_oracle::DecodeWithLibsndfile(path, reference));
    ASSERT_GT(reference.frames, 0);
    sonolith_host::ImportedFile file(ThePlugin(), path);
    ASSERT_EQ(file.Open(), 0);
    sonolith_host::ImportedFile::Info info;
    ASSERT_EQ(file.GetInfo(info), 0);
    EXPECT_EQ(info.sampleType, static_cast<int32_t>(c.type));
    EXPECT_EQ(info.duration, reference.frames);
    std::string text;
    ASSERT_EQ(file.GetAnalysis(text), 0);
    EXPECT_EQ(text.rfind("decoder: ", 0), 0u) << text;
    std::vector<int32_t> labels;
    ASSERT_EQ(file.GetChannelLayout(labels), 0);
    // The source is stereo, so the labels are left (100) and then right (101).
    EXPECT_EQ(labels[0], 100);
    EXPECT_EQ(labels[1], 101);
    // For 66150 frames the last read starts at 66000 and holds 150 real frames followed by 2850 of
    // silence.
    for (int64_t position = 0; position < reference.frames + 1000; position += 3000) {
      std::vector<std::vector<float>> out;
      ASSERT_EQ(Read(file, reference.channels, position, 3000, out), 0);
      ASSERT_TRUE(SameFloats(reference, position, 3000, out));
    }
    std::vector<std::vector<float>> out;
    // After the forward pass this goes back to a position that is no multiple of the read size, so
    // the decoder has to seek rather than carry on.
    ASSERT_EQ(Read(file, reference.channels, 1234, 999, out), 0);
    EXPECT_TRUE(SameFloats(reference, 1234, 999, out));
  }
}

// The trail that the plug-in logs at the info request names the reader that
// served each file and what the readers before it answered.
TEST_F(DecoderChain, ReaderTrailTellsWhichReaderServedEachFile) {
  using reader_trail::Format;
  using reader_trail::Step;
  constexpr auto kLegacy = reader_trail::kLegacyReader;
  constexpr auto kFileModel = reader_trail::kFileModelReader;
  constexpr auto kDecoder = reader_trail::kDecoderReader;
  aiff_test::TempDir dir;
  aiff_test::Bytes samples;
  // Two stereo frames of 32-bit samples: zero, half scale, the most negative value and the largest
  // positive one.
  for (uint32_t v : {0u, 0x40000000u, 0x80000000u, 0x7FFFFFFFu}) aiff_test::PutBE32(samples, v);
  aiff_test::Bytes noise = aiff_test::RandomBytes(3000, 5);
  noise[0] = 'F';  // not a FORM
  const OracleFile& ulaw = files_->front();
  ASSERT_EQ(ulaw.encoding.compression, "ulaw");
  struct Case {
    const char* what;
    std::string path;
    // The answer of the info request. It equals the code of the last reader tried, which the
    // closing Served or Unserved entry repeats.
    int32_t answer;
    // Readers are tried in the order legacy, file model, decoder, and a nonzero code passes the
    // file on. For ulaw the codes are 30, 8 and 0, so the decoder serves it.
    std::vector<std::string> trail;
  } cases[] = {
      {"plain AIFF",
       dir.Write("plain.aif", aiff_test::SimpleFile(2, 32, 8000, samples)),
       0,
       {Format(Step::Tried, kLegacy, 0), Format(Step::Served, kLegacy, 0)}},
      {"in32, outside the legacy parser",
       dir.Write("in32.aifc", aiff_test::SimpleFile(2, 32, 8000, samples, "in32")),
       0,
       {Format(Step::Tried, kLegacy, 30), Format(Step::Tried, kFileModel, 0),
        Format(Step::Served, kFileModel, 0)}},
      {"ulaw, for the decoder only",
       ulaw.path,
       0,
       {Format(Step::Tried, kLegacy, 30), Format(Step::Tried, kFileModel, 8),
        Format(Step::Tried, kDecoder, 0), Format(Step::Served, kDecoder, 0)}},
      {"no reader takes it",
       dir.Write("noise.aif", noise),
       2,
       {Format(Step::Tried, kLegacy, 2), Format(Step::Tried, kFileModel, 2),
        Format(Step::Tried, kDecoder, 2), Format(Step::Unserved, {}, 2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The recorder has to exist before the file is opened, or a trail logged by Open would go
    // unnoticed.
    trail_test::TrailRecorder recorder;
    sonolith_host::ImportedFile file(ThePlugin(), c.path);
    file.Open();
    EXPECT_TRUE(recorder.Take().empty()) << "only the info request logs the trail";
    sonolith_host::ImportedFile::Info info;
    EXPECT_EQ(file.GetInfo(info), c.answer);
    EXPECT_EQ(recorder.Take(), c.trail);
    EXPECT_TRUE(recorder.AllAtInfo());
  }
}

TEST_F(DecoderChain, MissingFileAnswers31) {
  // With the other two readers off, the 31 is the decoder's own answer. The failed open must also
  // leave no importer object behind.
  qelcore::settings::SetDebugEntry(kDisableFileModel, "true");
  qelcore::settings::SetDebugEntry(kDisableLegacy, "true");
  sonolith_host::ImportedFile file(ThePlugin(), dir_->path() + "/no-such-file.aifc");
  EXPECT_EQ(file.Open(), 31);
  EXPECT_EQ(file.importer(), nullptr);
}

TEST_F(DecoderChain, AfterAFailedInfoReadsAnswer5UntilANewInfo) {
  std::string path = dir_->path() + "/changing.aifc";
  aiff_test::Bytes noise = aiff_test::RandomBytes(3000, 11);
  noise[0] = 'F';  // not a FORM: no reader takes it
  dir_->Write("changing.aifc", noise);
  sonolith_host::ImportedFile file(ThePlugin(), path);
  file.Open();
  sonolith_host::ImportedFile::Info info;
  EXPECT_EQ(file.GetInfo(info), 2);
  std::vector<std::vector<float>> out;
  // The failed info request leaves an importer object without a usable reader. Both read
  // selectors, the layout and the analysis must then answer 5 instead of using stale state.
  EXPECT_EQ(Read(file, 2, 0, 16, out), 5);
  EXPECT_EQ(Read(file, 2, 0, 16, out, true), 5);
  std::vector<int32_t> labels;
  EXPECT_EQ(file.GetChannelLayout(labels), 5);
  std::string text;
  EXPECT_EQ(file.GetAnalysis(text), 5);
  // The file becomes a ulaw file that only the decoder reads: the next info
  // request creates a decoder again.
  const OracleFile& ulaw = files_->front();
  ASSERT_EQ(ulaw.encoding.compression, "ulaw");
  // The copy replaces the contents under the same path while the same ImportedFile stays in use.
  // No new Open follows, so the recovery comes from GetInfo alone.
  bellwort_test::Run("cp " + ulaw.path + " " + path);
  ASSERT_EQ(file.GetInfo(info), 0);
  EXPECT_EQ(info.duration, ulaw.Frames());
  // Two channels are requested, so this relies on the first oracle file being stereo.
  ASSERT_EQ(Read(file, 2, 100, 512, out), 0);
  EXPECT_TRUE(SameFloats(Reference(ulaw), 100, 512, out));
}

// One IMA 4:1 block whose header names a step index past the table, in a
// mono file from libsndfile's writer, in the default and the decoder
// configurations: the block's 64 frames are silence, and every read,
// before, across and after it, answers 0 with the ffmpeg command's samples
// (which leave the block out).
TEST_F(DecoderChain, ADamagedImaBlockCostsOnlyItsOwnFrames) {
  const std::string wav = dir_->path() + "/damaged-source.wav";
  const std::string path = dir_->path() + "/damaged-ima.aifc";
  bellwort_test::Run("ffmpeg -nostdin -hide_banner -loglevel error -y " +
                     bellwort_test::SourceInput(1, 44100, 1.0) + " -c:a pcm_s16le " + wav);
  bellwort_test::Run("sndfile-convert -ima-adpcm " + wav + " " + path + " > /dev/null");
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  aiff_test::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t data = 0;
  // Searches byte by byte from offset 12, behind the FORM id, its size and the form type. The
  // sound data starts 16 bytes after the SSND id: id, chunk size, offset and block size take 4
  // bytes each, with the offset field taken as 0. A data value of 0 means not found.
  for (size_t at = 12; at + 16 <= bytes.size() && data == 0; at += 1) {
    if (std::memcmp(bytes.data() + at, "SSND", 4) == 0) data = at + 16;
  }
  ASSERT_GT(data, 0u);
  constexpr size_t kDamaged = 100;
  // A mono IMA block has 34 bytes: a 2-byte header and 32 bytes holding 64 four-bit samples. The
  // low 7 bits of the second header byte are the step index, and 0x7F sets it to 127 where the
  // table ends at 88. For block 100 the byte is at 100 * 34 + 1 = 3401.
  bytes[data + kDamaged * 34 + 1] = 0x7F;
  dir_->Write("damaged-ima.aifc", bytes);
  const std::vector<float> dropped = bellwort_test::FfmpegDecode(path);
  // The ffmpeg output is 64 frames short, so the reference is put together again: frames 0 to 6399
  // as decoded, silence for 6400 to 6463, then the rest moved back into place.
  std::vector<float> samples(dropped.begin(), dropped.begin() + kDamaged * 64);
  samples.insert(samples.end(), 64, 0.0f);
  samples.insert(samples.end(), dropped.begin() + kDamaged * 64, dropped.end());
  const peer_oracle::SndfileDecode reference = peer_oracle::FromInterleaved(samples, 1);
  // The default configuration has to come first, because nothing in the loop removes the keys once
  // they are set.
  for (bool decoderOnly : {false, true}) {
    SCOPED_TRACE(decoderOnly ? "decoder configuration" : "default configuration");
    if (decoderOnly) {
      qelcore::settings::SetDebugEntry(kDisableFileModel, "true");
      qelcore::settings::SetDebugEntry(kDisableLegacy, "true");
    }
    sonolith_host::ImportedFile file(ThePlugin(), path);
    file.Open();
    sonolith_host::ImportedFile::Info info;
    ASSERT_EQ(file.GetInfo(info), 0);
    ASSERT_EQ(info.duration, reference.frames);
    // The damaged frames are 6400 to 6463. The reads start behind them, go back to stop just
    // before them, and then cross them: 6380 + 100 takes 20 good frames, 64 silent ones and 16
    // good ones. The next begins on the first frame after the block, and the final one covers the
    // whole file.
    const std::pair<int64_t, uint32_t> reads[] = {
        {12000, 100}, {0, 6400},     {6380, 100},
        {6464, 4096}, {30000, 9000}, {0, static_cast<uint32_t>(info.duration)}};
    for (auto [position, size] : reads) {
      std::vector<std::vector<float>> out;
      ASSERT_EQ(Read(file, 1, position, size, out), 0) << position;
      EXPECT_TRUE(SameFloats(reference, position, size, out)) << position << " + " << size;
    }
  }
}

}  // namespace
