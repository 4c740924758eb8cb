// The default reader: AIFF and AIFF-C through the legacy chunk parser and an
// AudioHandler window of stored frames.
#pragma once

#include <cstdint>
#include <memory>

#include "hostsdk/import_sdk.h"

namespace Ulm {
class File;
}

namespace Sonolith {

class AudioHandler;

class LegacyAIFFImporter {
 public:
  LegacyAIFFImporter();
  ~LegacyAIFFImporter();
  LegacyAIFFImporter(const LegacyAIFFImporter&) = delete;
  LegacyAIFFImporter& operator=(const LegacyAIFFImporter&) = delete;

  HostResult Open(const imFileOpenRec8* record);
  HostResult GetInfo(imFileInfoRec8* info);
  HostResult ReadAudio(imImportAudioRec7* record);
  HostResult ReadNextAudio(imImportAudioRec7* record);
  HostResult ResetPosition();
  HostResult CloseFile();
  HostResult Close();

 private:
  // The reads of ReadAudio and ReadNextAudio from the requested position on.
  HostResult Read(imImportAudioRec7* record, int64_t requested);

  int64_t position_ = 0;
  std::unique_ptr<AudioHandler> handler_;
  std::unique_ptr<Ulm::File> file_;
};

}  // namespace Sonolith
