// One reading of every file: a table of crafted headers, each read through
// the three reader configurations, must get the same answer from each: the
// same format, frame count and samples, or a refusal in every one. The files
// reproduce headers that other readers have read wrongly (a version chunk
// off by one, a sample size of 0, a data offset past its chunk, 'in24' with
// another sample size, two sound chunks, rates FFmpeg rounds or wraps, DWVW
// counts that do not match its codes), and the variants of the AIFF-C header
// that writers leave (the version chunk, COMM's sizes, the case of the
// compression type). Where a reader does not serve a file by its scope, the
// fallback at the info request brings the next one, so the answer stays the
// same; only the file-model configuration says so at the open request
// instead.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/plugin_client.h"
#include "host/reader_configurations.h"
#include "support/aiff_writer.h"
#include "support/decoder_oracle.h"
#include "support/peer_oracle.h"
#include "support/plugin_fixture.h"

namespace {

using aiff_test::Bytes;
using peer_oracle::SndfileDecode;
using Config = sonolith_host::Configuration;

constexpr Config kConfigs[] = {Config::Default, Config::FileModel, Config::Decoder};

// What a configuration answers for a file.
struct Answer {
  int32_t opened = -1;  // the open request's answer
  int32_t result = -1;  // the info request's answer
  bool served = false;
  int32_t channels = 0;
  float rate = 0;
  int32_t sampleType = 0;
  int64_t frames = 0;
  std::vector<float> interleaved;  // every frame, then a few past the end
};

constexpr uint32_t kPast = 5;

Answer Through(sonolith_host::Plugin& plugin, Config config, const std::string& path) {
  sonolith_host::ChooseConfiguration(config);
  Answer answer;
  sonolith_host::ImportedFile file(plugin, path);
  answer.opened = file.Open();
  sonolith_host::ImportedFile::Info info;
  answer.result = file.GetInfo(info);
  if (answer.result != 0) return answer;
  answer.served = true;
  answer.channels = info.channels;
  answer.rate = info.sampleRate;
  answer.sampleType = info.sampleType;
  answer.frames = info.duration;
  if (info.channels <= 0 || info.duration > (1 << 22)) return answer;
  const auto count = static_cast<uint32_t>(info.duration + kPast);
  std::vector<std::vector<float>> planes(static_cast<size_t>(info.channels),
                                         std::vector<float>(count, -7.5f));
  std::vector<float*> pointers;
  for (auto& plane : planes) pointers.push_back(plane.data());
  if (file.ReadAudio(0, count, pointers.data()) != 0) {
    answer.served = false;
    return answer;
  }
  for (uint32_t i = 0; i < count; ++i)
    for (const auto& plane : planes) answer.interleaved.push_back(plane[i]);
  return answer;
}

bool SameBits(float a, float b) { return peer_oracle::FloatBits(a) == peer_oracle::FloatBits(b); }

::testing::AssertionResult SameAnswer(const Answer& a, const Answer& b) {
  if (a.served != b.served)
    return ::testing::AssertionFailure() << "served " << a.served << " and " << b.served;
  if (!a.served) return ::testing::AssertionSuccess();
  if (a.channels != b.channels || !SameBits(a.rate, b.rate) || a.sampleType != b.sampleType ||
      a.frames != b.frames) {
    return ::testing::AssertionFailure()
           << a.channels << " ch " << a.rate << " Hz type " << a.sampleType << ", " << a.frames
           << " frames; and " << b.channels << " ch " << b.rate << " Hz type " << b.sampleType
           << ", " << b.frames << " frames";
  }
  if (a.interleaved.size() != b.interleaved.size())
    return ::testing::AssertionFailure() << "samples read differ in number";
  for (size_t i = 0; i < a.interleaved.size(); ++i) {
    if (!SameBits(a.interleaved[i], b.interleaved[i]))
      return ::testing::AssertionFailure()
             << "sample " << i << ": " << a.interleaved[i] << " and " << b.interleaved[i];
  }
  return ::testing::AssertionSuccess();
}

struct Case {
  Case(std::string n, Bytes f, bool s, int64_t count = 0,
       std::optional<std::vector<float>> floats = std::nullopt,
       std::optional<float> r = std::nullopt)
      : name(std::move(n)),
        file(std::move(f)),
        served(s),
        frames(count),
        samples(std::move(floats)),
        rate(r) {}
  std::string name;
  Bytes file;
  // The answer every configuration must give: refused, or served with this
  // many frames, and where known, these samples (interleaved) and this rate.
  bool served;
  int64_t frames;
  std::optional<std::vector<float>> samples;
  std::optional<float> rate;
  // Frames the answer may lack of the oracle's at the end: libsndfile
  // completes a DWVW code that the end of the file cuts with bits the file
  // does not hold; only whole codes count in the decoder.
  int64_t slack = 0;
};

// The floats of big-endian signed integers of `bytes` bytes each.
std::vector<float> BigEndianInts(const Bytes& stored, int bytes, int64_t samples) {
  std::vector<float> out;
  for (int64_t i = 0; i < samples; ++i) {
    int64_t v = 0;
    for (int k = 0; k < bytes; ++k) v = v << 8 | stored[static_cast<size_t>(i * bytes + k)];
    const int bits = 8 * bytes;
    if (v >= (int64_t{1} << (bits - 1))) v -= int64_t{1} << bits;
    out.push_back(static_cast<float>(static_cast<double>(v) / std::ldexp(1.0, bits - 1)));
  }
  return out;
}

// The same values stored little-endian.
Bytes Swapped(const Bytes& stored, int bytes) {
  Bytes out = stored;
  for (size_t i = 0; i + bytes <= out.size(); i += bytes)
    std::reverse(out.begin() + i, out.begin() + i + bytes);
  return out;
}

aiff_test::Comm StereoComm(const std::string& compression, int16_t bits = 16,
                           uint32_t frames = 500) {
  aiff_test::Comm comm;
  comm.channels = 2;
  comm.bits = bits;
  comm.frames = frames;
  comm.compression = compression;
  return comm;
}

// An AIFF-C file of 500 stereo frames: the version chunk, COMM and SSND.
Bytes Aifc(const aiff_test::Comm& comm, const Bytes& samples,
           std::optional<Bytes> version = Bytes{0xA2, 0x80, 0x51, 0x40}) {
  aiff_test::FileBuilder b;
  b.formType = "AIFC";
  if (version) b.Add("FVER", *version);
  b.Add("COMM", aiff_test::CommData(comm, true)).Add("SSND", aiff_test::SsndData(samples));
  return b.Build();
}

void PutBE32(Bytes& file, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

size_t Find(const Bytes& file, const char* id) {
  const std::string text(file.begin(), file.end());
  return text.find(id);
}

class OneReading : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_PLUGIN_LOADED(); }
  void TearDown() override { sonolith_host::ChooseConfiguration(Config::Default); }
  static sonolith_host::Plugin& Plugin() { return *plugin_fixture::LoadedPlugin(); }
};

std::vector<Case> CraftedHeaders(const std::string& dir) {
  std::vector<Case> cases;
  const Bytes pcm = aiff_test::RandomBytes(500 * 2 * 2, 21);
  const std::vector<float> pcmFloats = BigEndianInts(pcm, 2, 1000);

  // Codecs that only the decoder reads, written by libsndfile, their version
  // chunk off by one: FFmpeg's demuxer would take them for 8-bit PCM.
  const std::string source = aiff_test::SharedDir().Write("one-reading-source.aiff",
                                                          aiff_test::SimpleFile(2, 16, 22050, pcm));
  for (const auto& [option, type] : std::vector<std::pair<std::string, std::string>>{
           {"-ulaw", "ulaw"}, {"-alaw", "alaw"}, {"-ima-adpcm", "ima4"}}) {
    const std::string written = dir + "/sndfile-" + type + ".aifc";
    if (!peer_oracle::RunQuietly("sndfile-convert " + option + " '" + source + "' '" + written +
                                 "'")) {
      ADD_FAILURE() << "sndfile-convert " << option;
      continue;
    }
    const std::vector<float> reference = bellwort_test::FfmpegDecode(written);
    Bytes file = aiff_test::ReadFileBytes(written);
    const size_t fver = Find(file, "FVER");
    if (fver == std::string::npos) {
      ADD_FAILURE() << "no version chunk in " << written;
      continue;
    }
    PutBE32(file, fver + 8, 0xA2805141u);
    cases.push_back({type + ", version chunk off by one", file, true,
                     static_cast<int64_t>(reference.size()) / 2, reference});
  }

  // COMM's sample size is 0: no width for plain samples.
  cases.push_back({"sample size 0", aiff_test::SimpleFile(2, 0, 44100, pcm, "", 500), false});
  {
    // The data offset lies past the end of its own chunk, more chunks after.
    aiff_test::FileBuilder b;
    b.Add("COMM", aiff_test::CommData(StereoComm(""), false));
    Bytes ssnd = aiff_test::SsndData(Bytes(400, 0x11));
    PutBE32(ssnd, 0, 1000);
    b.Add("SSND", ssnd).Add("ANNO", Bytes(800, 0x22)).Add("APPL", Bytes(800, 0x33));
    cases.push_back({"data offset past its chunk", b.Build(), true, 0, std::vector<float>{}});
  }
  {
    // 'in24' holds 24-bit samples whatever COMM's sample size says.
    const Bytes wide = aiff_test::RandomBytes(1000 * 2 * 3, 22);
    cases.push_back({"in24 with a sample size of 16", Aifc(StereoComm("in24", 16, 1000), wide),
                     true, 1000, BigEndianInts(wide, 3, 2000)});
  }
  {
    aiff_test::FileBuilder b;
    b.Add("COMM", aiff_test::CommData(StereoComm(""), false));
    b.Add("SSND", aiff_test::SsndData(pcm)).Add("SSND", aiff_test::SsndData(Bytes(800, 0x44)));
    cases.push_back({"two sound chunks: the first", b.Build(), true, 500, pcmFloats});
  }
  {
    aiff_test::Comm comm = StereoComm("");
    comm.rate = 22254.545454545454;
    aiff_test::FileBuilder b;
    b.Add("COMM", aiff_test::CommData(comm, false)).Add("SSND", aiff_test::SsndData(pcm));
    cases.push_back({"rate 22254.5454...", b.Build(), true, 500, pcmFloats,
                     static_cast<float>(22254.545454545454)});
  }
  cases.push_back({"rate 1e20", aiff_test::SimpleFile(2, 16, 1e20, pcm), false});
  cases.push_back({"rate 2^32", aiff_test::SimpleFile(2, 16, 4294967296.0, pcm), false});
  cases.push_back(
      {"rate 2^32 - 1", aiff_test::SimpleFile(2, 16, 4294967295.0, pcm), true, 500, pcmFloats});

  // DWVW, which only the decoder reads: a damaged count and a cut file
  // report what the codes hold, as libsndfile decodes them.
  {
    const std::string dwvw = dir + "/one-reading.dwvw.aifc";
    const std::string mono = aiff_test::SharedDir().Write("one-reading-mono.aiff",
                                                          aiff_test::SimpleFile(1, 16, 44100, pcm));
    if (peer_oracle::RunQuietly("sndfile-convert -dwvw16 '" + mono + "' '" + dwvw + "'")) {
      const Bytes written = aiff_test::ReadFileBytes(dwvw);
      Bytes damaged = written;
      PutBE32(damaged, Find(written, "COMM") + 10, 0xFF000000u);
      const Bytes cut(written.begin(), written.begin() + written.size() / 2);
      for (const auto& [name, bytes] : std::vector<std::pair<std::string, Bytes>>{
               {"DWVW, count damaged", damaged}, {"DWVW, cut in half", cut}}) {
        const std::string path = aiff_test::WriteNumbered("one-reading-dwvw", bytes);
        SndfileDecode want;
        if (!peer_oracle::DecodeWithLibsndfile(path, want)) {
          ADD_FAILURE() << "libsndfile refuses " << name;
          continue;
        }
        cases.push_back({name, bytes, true, want.frames, want.interleaved});
        cases.back().slack = 16;
      }
    } else {
      ADD_FAILURE() << "sndfile-convert -dwvw16";
    }
  }

  // The version chunk: its value is no writer's concern.
  const Bytes little = Swapped(pcm, 2);
  for (const auto& [name, version] : std::vector<std::pair<std::string, std::optional<Bytes>>>{
           {"no version chunk", std::nullopt},
           {"version 0", Bytes{0, 0, 0, 0}},
           {"version off by one", Bytes{0xA2, 0x80, 0x51, 0x41}},
           {"version as defined", Bytes{0xA2, 0x80, 0x51, 0x40}}}) {
    cases.push_back(
        {"sowt, " + name, Aifc(StereoComm("sowt"), little, version), true, 500, pcmFloats});
  }
  // COMM's sizes in AIFF-C: 18 bytes state no type (plain big-endian
  // samples), 22 a type without a name, 23 an empty name.
  for (const auto& [size, samples] :
       std::vector<std::pair<uint32_t, Bytes>>{{18, pcm}, {22, little}, {23, little}}) {
    aiff_test::Comm comm = StereoComm("sowt");
    Bytes data = aiff_test::CommData(comm, true);
    data.resize(size);
    aiff_test::FileBuilder b;
    b.formType = "AIFC";
    b.Add("FVER", Bytes{0xA2, 0x80, 0x51, 0x40}).Add("COMM", data);
    b.Add("SSND", aiff_test::SsndData(samples));
    cases.push_back(
        {"AIFF-C COMM of " + std::to_string(size) + " bytes", b.Build(), true, 500, pcmFloats});
  }
  // The case of the compression type's letters.
  for (const std::string type : {"sowt", "SOWT", "Sowt"})
    cases.push_back({type, Aifc(StereoComm(type), little), true, 500, pcmFloats});
  for (const std::string type : {"NONE", "none"})
    cases.push_back({type, Aifc(StereoComm(type), pcm), true, 500, pcmFloats});
  {
    const Bytes wide = aiff_test::RandomBytes(500 * 2 * 3, 23);
    for (const std::string type : {"in24", "IN24"})
      cases.push_back(
          {type, Aifc(StereoComm(type, 24), wide), true, 500, BigEndianInts(wide, 3, 1000)});
  }
  {
    std::vector<float> floats;
    Bytes stored;
    for (int i = 0; i < 1000; ++i) {
      const float v = static_cast<float>(i - 500) / 512.0f;
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      for (int k = 3; k >= 0; --k) stored.push_back(static_cast<uint8_t>(bits >> (8 * k)));
      floats.push_back(v);
    }
    for (const std::string type : {"fl32", "FL32"})
      cases.push_back({type, Aifc(StereoComm(type, 32), stored), true, 500, floats});
  }
  return cases;
}

TEST_F(OneReading, EveryConfigurationGivesTheSameAnswer) {
  const std::string dir = aiff_test::SharedDir().path();
  for (const Case& c : CraftedHeaders(dir)) {
    SCOPED_TRACE(c.name);
    const std::string path = aiff_test::WriteNumbered("one-reading", c.file);
    std::vector<Answer> answers;
    for (Config config : kConfigs) answers.push_back(Through(Plugin(), config, path));
    // The decoder configuration serves every file that any reader serves.
    const Answer& answer = answers.back();
    for (size_t k = 0; k + 1 < answers.size(); ++k) {
      // The file model opens the file at the open request, and refuses
      // there what lies outside its scope (a compression type, COMM's
      // AIFF-C size): no other reader is tried then.
      if (kConfigs[k] == Config::FileModel && answers[k].opened != 0) continue;
      EXPECT_TRUE(SameAnswer(answers[k], answer))
          << sonolith_host::ConfigurationName(kConfigs[k]) << " against the decoder, answer "
          << answers[k].result;
    }
    ASSERT_EQ(answer.served, c.served);
    if (!c.served) continue;
    EXPECT_LE(answer.frames, c.frames);
    EXPECT_GE(answer.frames, c.frames - c.slack);
    if (c.rate) {
      EXPECT_TRUE(SameBits(answer.rate, *c.rate)) << answer.rate;
    }
    if (c.samples) {
      std::vector<float> want = *c.samples;
      want.resize(static_cast<size_t>(answer.frames * answer.channels));
      want.resize(want.size() + kPast * static_cast<size_t>(answer.channels), 0.0f);
      ASSERT_EQ(answer.interleaved.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_TRUE(SameBits(answer.interleaved[i], want[i]))
            << "sample " << i << ": " << answer.interleaved[i] << ", want " << want[i];
      }
    }
  }
}

}  // namespace
