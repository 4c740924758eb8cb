// The platform decoder library. Decodes audio files into the host's records.
#pragma once

#include <cstdint>
#include <memory>

#include "hostsdk/import_sdk.h"
#include "qelcore/qelcore.h"

namespace Bellwort {

// Starts and stops the library. Terminate is harmless without Initialize.
int32_t Initialize();
int32_t Terminate();

class Decoder {
 public:
  Decoder();
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Opens the file named by the open record's path. Answers a HostResult code.
  int32_t Open(const imFileOpenRec8* record);
  // Opens path and fills the info record.
  int32_t Open(const qelcore::WString& path, imFileInfoRec8* info);
  // Delivers size frames from the record's position into its planar buffers.
  int32_t ReadAudio(imImportAudioRec7* record);
  int32_t OnGetAudioChannelLayout(imGetAudioChannelLayoutRec* record) const;
  int32_t OnAnalysis(imAnalysisRec* record) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Bellwort
