// Fuzzes the whole host path: a hostile file goes through xImportEntry as a
// host would send it (open, info, reads at several positions, continuing
// reads, layout, analysis, release, dispose) with each reader configuration.
//
// Input: byte 0 picks the reader keys, byte 1 the stream split and a read
// position seed; the rest is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hostsdk/import_sdk.h"
#include "qelcore/settings.h"

extern "C" int32_t xImportEntry(int32_t selector, void* hostParameters, void* param1,
                                void* param2);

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const std::string path = "/tmp/sonolith-fuzz-" + std::to_string(getpid()) + ".aif";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size > 2) std::fwrite(data + 2, 1, size - 2, f);
  std::fclose(f);

  const uint8_t config = data[0] % 3;
  qelcore::settings::SetDebugEntry("Sonolith.DisableLegacyAIFFParser", config != 0 ? "true" : "false");
  qelcore::settings::SetDebugEntry("Sonolith.DisableQELAudioFile", config == 2 ? "true" : "false");
  qelcore::settings::SetMultipleSequences((data[1] & 1) != 0);

  std::u16string widePath = Utf16(path);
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
    const int64_t positions[] = {0, duration - 7, duration, duration / 2 + data[1], -1,
                                 duration + 1};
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
