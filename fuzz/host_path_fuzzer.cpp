// Fuzzes the whole host path: a hostile file goes through xImportEntry as a
// host would send it (open, info, reads at several positions, continuing
// reads, layout, analysis, release, dispose) with each reader configuration.
//
// Every input is also read whole by each reader, the legacy reader, the file
// model and the decoder, each chosen by its keys; when two of them serve the
// file (the reader trail names them), they must agree on the format and on
// every float, or the fuzzer aborts. Where their rules differ on purpose the
// check allows exactly that difference, by name: the legacy reader's rate
// rule (the upper half of the mantissa), the legacy reader's walk (it finds
// chunks past the end of a FORM that ends before the file does), and the
// codes of failed reads.
//
// Input: byte 0 picks the reader keys, byte 1 the stream split and a read
// position seed; the rest is the file.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "hostsdk/import_sdk.h"
#include "host/reader_configurations.h"
#include "hostsdk/reader_trail.h"
#include "qelcore/debug_log.h"
#include "qelcore/settings.h"

extern "C" int32_t xImportEntry(int32_t selector, void* hostParameters, void* param1, void* param2);

namespace {

std::u16string Utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

int32_t Call(HostSelector selector, void* p1, void* p2) {
  static uint64_t hostParameters[16];
  return xImportEntry(static_cast<int32_t>(selector), hostParameters, p1, p2);
}

void ReadRange(void* importer, HostSelector selector, int64_t position, uint32_t frames,
               std::vector<float*>& buffers) {
  imImportAudioRec7 record{};
  record.position = position;
  record.size = frames;
  record.buffers = buffers.data();
  record.importer = importer;
  Call(selector, nullptr, &record);
}

using sonolith_host::Configuration;

using sonolith_host::ChooseConfiguration;

// The name of the reader that served the last info request, from the trail;
// empty when none did.
std::string gServed;

void ListenToTrail() {
  static const qelcore::debug::LogListenerId id = qelcore::debug::AddLogListener(
      [](qelcore::debug::LogLevel, std::string_view category, std::string_view message) {
        if (category != reader_trail::kCategory) return;
        const auto line = reader_trail::Parse(message);
        if (!line) return;
        if (line->step == reader_trail::Step::Served) gServed = line->name;
      });
  (void)id;
}

bool SameBits(float a, float b) {
  uint32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return x == y;
}

// One in-process reader's whole answer for a file.
struct WholeRead {
  int32_t channels = 0;
  float sampleRate = 0;
  int32_t sampleType = 0;
  int64_t duration = 0;
  std::vector<std::vector<float>> samples;  // per channel: the frames read
  std::vector<int32_t> readResults;
};

// Frames compared at most per file (the rest of a long claimed length is
// silence-or-data that the reads above already exercise).
constexpr int64_t kComparedFrames = 1 << 15;
constexpr uint32_t kChunk = 1000;
constexpr int64_t kPastEnd = 5;

// Opens path with the reader of config; true when that reader itself served
// the info request. Reads every frame (up to kComparedFrames) and a few past
// the end, in chunks.
bool ReadWhole(const std::u16string& widePath, Configuration config, std::string_view reader,
               WholeRead& out) {
  ChooseConfiguration(config);
  int64_t fileReference = -1;
  imFileOpenRec8 open{};
  open.path = widePath.c_str();
  Call(HostSelector::OpenFile, &fileReference, &open);
  void* importer = open.importer;
  if (!importer) return false;
  FileLocationRecord location{};
  location.path = widePath.c_str();
  static imFileInfoRec8 info;
  info = imFileInfoRec8{};
  info.importer = importer;
  gServed.clear();
  const int32_t infoResult = Call(HostSelector::GetInfo, &location, &info);
  importer = info.importer;
  const bool served = infoResult == 0 && gServed == reader;
  if (served) {
    out.channels = info.channels;
    out.sampleRate = info.sampleRate;
    out.sampleType = info.sampleType;
    out.duration = info.duration;
  }
  if (served && out.channels > 0 && out.channels <= 256 && out.duration >= 0) {
    // Reads start at multiples of kChunk below the limit (a read that starts
    // past the end answers differently in each reader); the last one also
    // takes the few frames of silence past the end.
    const int64_t limit = std::min(out.duration, kComparedFrames);
    const int64_t frames = limit + kPastEnd;
    std::vector<std::vector<float>> chunk(static_cast<size_t>(out.channels),
                                          std::vector<float>(kChunk + kPastEnd));
    std::vector<float*> buffers;
    for (auto& c : chunk) buffers.push_back(c.data());
    out.samples.assign(static_cast<size_t>(out.channels), {});
    for (int64_t at = 0; at < frames; at += kChunk) {
      const uint32_t count = static_cast<uint32_t>(at + kChunk >= limit ? frames - at : kChunk);
      for (auto& c : chunk) std::fill(c.begin(), c.end(), -7.0f);
      imImportAudioRec7 record{};
      record.position = at;
      record.size = count;
      record.buffers = buffers.data();
      record.importer = importer;
      out.readResults.push_back(Call(HostSelector::ReadAudio, nullptr, &record));
      for (size_t k = 0; k < chunk.size(); ++k) {
        out.samples[k].insert(out.samples[k].end(), chunk[k].begin(), chunk[k].begin() + count);
      }
      if (count != kChunk) break;
    }
  }
  Call(HostSelector::DisposeFile, &fileReference, importer);
  return served;
}

// One reader as the check names it.
struct Served {
  const char* name;
  bool legacy;
  const WholeRead* read;
};

[[noreturn]] void Disagree(const char* what, const Served& a, const Served& b) {
  std::fprintf(stderr,
               "readers disagree on %s: %s %d ch, rate %.9g, type %d, %lld frames; "
               "%s %d ch, rate %.9g, type %d, %lld frames\n",
               what, a.name, a.read->channels, static_cast<double>(a.read->sampleRate),
               a.read->sampleType, static_cast<long long>(a.read->duration), b.name,
               b.read->channels, static_cast<double>(b.read->sampleRate), b.read->sampleType,
               static_cast<long long>(b.read->duration));
  std::abort();
}

// The two readers' rules for COMM's 80-bit rate differ on purpose: the
// legacy reader takes only the top 32 bits of the mantissa, the file model
// all 64 (each summed from the top bit down, then scaled and made single
// precision).
float LegacyRate(const uint8_t* b) {
  const int e = ((b[0] & 0x7F) << 8 | b[1]) - 16383;
  double m = 0;
  for (int k = 0; k < 32; ++k) {
    if (b[2 + k / 8] & (0x80 >> (k % 8))) m += std::ldexp(1.0, -k);
  }
  double value = m * std::pow(2.0, e);
  if (b[0] & 0x80) value *= -1.0;
  return static_cast<float>(value);
}
float FileModelRate(const uint8_t* b) {
  const int e = ((b[0] & 0x7F) << 8 | b[1]) - 16383;
  double m = 0;
  for (int k = 0; k < 64; ++k) {
    if (b[2 + k / 8] & (0x80 >> (k % 8))) m += std::ldexp(1.0, -k);
  }
  double value = m * std::pow(2.0, e);
  if (b[0] & 0x80) value = -value;
  return static_cast<float>(value);
}

// True when some COMM chunk of the file holds a rate that the legacy rule
// reads as legacyRate and the file model's rule as modelRate.
bool RatesFromTheTwoRules(const uint8_t* file, size_t size, float legacyRate, float modelRate) {
  for (size_t at = 0; at + 26 <= size; ++at) {
    if (std::memcmp(file + at, "COMM", 4) != 0) continue;
    const uint8_t* rate = file + at + 16;
    if (SameBits(LegacyRate(rate), legacyRate) && SameBits(FileModelRate(rate), modelRate))
      return true;
  }
  return false;
}

// True when the FORM header states a size that ends before the file does.
bool FormEndsBeforeTheFile(const uint8_t* file, size_t size) {
  if (size < 8) return false;
  const uint64_t formSize =
      uint64_t{file[4]} << 24 | uint64_t{file[5]} << 16 | uint64_t{file[6]} << 8 | file[7];
  return formSize != 0 && formSize + 8 < size;
}

// The rules by which two readers may differ for this file.
struct Differences {
  bool rateRule;    // one reads the rate by the legacy rule, the other by the whole mantissa
  bool legacyWalk;  // the legacy walk finds chunks past a FORM that ends early
};

void CheckPairAgrees(const Served& a, const Served& b, const uint8_t* file, size_t size) {
  const WholeRead& x = *a.read;
  const WholeRead& y = *b.read;
  const Differences may{a.legacy != b.legacy,
                        (a.legacy || b.legacy) && FormEndsBeforeTheFile(file, size)};
  if (x.channels != y.channels) Disagree("the channel count", a, b);
  if (!SameBits(x.sampleRate, y.sampleRate)) {
    const WholeRead& legacy = a.legacy ? x : y;
    const WholeRead& other = a.legacy ? y : x;
    if (!may.rateRule || !RatesFromTheTwoRules(file, size, legacy.sampleRate, other.sampleRate))
      Disagree("the rate", a, b);
  }
  if (x.sampleType != y.sampleType) Disagree("the sample type", a, b);
  // The readers may see sound data of different lengths by the legacy walk
  // only, and then only the frames both count and both read are compared.
  const bool sameCount = x.duration == y.duration;
  if (!sameCount && !may.legacyWalk) Disagree("the frame count", a, b);
  if (x.samples.empty() || y.samples.empty()) return;  // no frames read (odd channel count)
  const int64_t compared =
      std::min(std::min(x.duration, y.duration), kComparedFrames) + (sameCount ? kPastEnd : 0);
  // A read fails in each reader with a code of its own (and the legacy reader
  // may leave part of the range written): a range that both fail to read is
  // not compared, one that only one of them reads is a disagreement (unless
  // the extents may differ, as above).
  const size_t chunks = std::min(x.readResults.size(), y.readResults.size());
  for (size_t chunk = 0; chunk < chunks && static_cast<int64_t>(chunk * kChunk) < compared;
       ++chunk) {
    const bool xRead = x.readResults[chunk] == 0;
    const bool yRead = y.readResults[chunk] == 0;
    if (xRead != yRead) {
      if (may.legacyWalk) continue;
      std::fprintf(stderr, "read of frames %zu+%u: %s %d, %s %d\n", chunk * kChunk, kChunk, a.name,
                   x.readResults[chunk], b.name, y.readResults[chunk]);
      Disagree("whether a range reads", a, b);
    }
    if (!xRead) continue;
    const size_t end = chunk + 1 == chunks
                           ? static_cast<size_t>(compared)
                           : std::min<size_t>((chunk + 1) * kChunk, static_cast<size_t>(compared));
    for (size_t k = 0; k < x.samples.size(); ++k) {
      for (size_t i = chunk * kChunk; i < end; ++i) {
        if (!SameBits(x.samples[k][i], y.samples[k][i])) {
          std::fprintf(stderr, "frame %zu channel %zu: %s %.9g, %s %.9g\n", i, k, a.name,
                       static_cast<double>(x.samples[k][i]), b.name,
                       static_cast<double>(y.samples[k][i]));
          Disagree("a sample", a, b);
        }
      }
    }
  }
}

void CheckReadersAgree(const std::u16string& widePath, const uint8_t* file, size_t size) {
  ListenToTrail();
  qelcore::settings::SetMultipleSequences(false);
  WholeRead legacy, model, decoder;
  std::vector<Served> served;
  if (ReadWhole(widePath, Configuration::Default, reader_trail::kLegacyReader, legacy))
    served.push_back({"legacy", true, &legacy});
  if (ReadWhole(widePath, Configuration::FileModel, reader_trail::kFileModelReader, model))
    served.push_back({"file model", false, &model});
  if (ReadWhole(widePath, Configuration::Decoder, reader_trail::kDecoderReader, decoder))
    served.push_back({"decoder", false, &decoder});
  for (size_t i = 0; i < served.size(); ++i)
    for (size_t j = i + 1; j < served.size(); ++j)
      CheckPairAgrees(served[i], served[j], file, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const std::string path = "/tmp/sonolith-fuzz-" + std::to_string(getpid()) + ".aif";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size > 2) std::fwrite(data + 2, 1, size - 2, f);
  std::fclose(f);

  std::u16string widePath = Utf16(path);
  CheckReadersAgree(widePath, data + 2, size - 2);

  const auto config = static_cast<Configuration>(data[0] % sonolith_host::kConfigurationCount);
  ChooseConfiguration(config);
  qelcore::settings::SetMultipleSequences((data[1] & 1) != 0);

  int64_t fileReference = -1;
  imFileOpenRec8 open{};
  open.path = widePath.c_str();
  Call(HostSelector::OpenFile, &fileReference, &open);
  void* importer = open.importer;
  if (!importer) return 0;

  FileLocationRecord location{};
  location.path = widePath.c_str();
  static imFileInfoRec8 info;
  info = imFileInfoRec8{};
  info.importer = importer;
  info.streamIndex = (data[1] >> 1) & 7;
  Call(HostSelector::GetInfo, &location, &info);
  importer = info.importer;

  const int32_t channels = info.channels;
  const int64_t duration = info.duration;
  if (channels > 0 && channels <= 256) {
    constexpr uint32_t kFrames = 300;
    std::vector<std::vector<float>> storage(static_cast<size_t>(channels),
                                            std::vector<float>(kFrames));
    std::vector<float*> buffers;
    for (auto& s : storage) buffers.push_back(s.data());
    const int64_t positions[] = {0,  duration - 7, duration, duration / 2 + data[1],
                                 -1, duration + 1};
    for (int64_t p : positions) ReadRange(importer, HostSelector::ReadAudio, p, kFrames, buffers);
    ReadRange(importer, HostSelector::ReadNextAudio, 0, kFrames, buffers);
    ReadRange(importer, HostSelector::ReadNextAudio, 0, 1, buffers);
    imImportAudioRec7 reset{};
    reset.importer = importer;
    Call(HostSelector::ResetPosition, nullptr, &reset);
    Call(HostSelector::CloseFileHandle, nullptr, importer);
    ReadRange(importer, HostSelector::ReadAudio, 5, kFrames, buffers);
  }

  imGetAudioChannelLayoutRec layout{};
  layout.importer = importer;
  Call(HostSelector::GetChannelLayout, nullptr, &layout);
  char text[64];
  imAnalysisRec analysis{};
  analysis.importer = importer;
  analysis.bufferSize = sizeof text;
  analysis.buffer = text;
  Call(HostSelector::GetAnalysis, nullptr, &analysis);

  Call(HostSelector::DisposeFile, &fileReference, importer);
  return 0;
}
