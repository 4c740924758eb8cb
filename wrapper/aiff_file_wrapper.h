// The second reader's adapter between the in-process AIFF file model and the
// host's records. Every operation takes the importer object's holder.
#pragma once

#include <memory>

#include "hostsdk/import_sdk.h"

namespace Sonolith {

class AiffAudioFile;

class AiffFileWrapper {
 public:
  AiffFileWrapper();
  ~AiffFileWrapper();

  static HostResult Open(const imFileOpenRec8* record, std::shared_ptr<AiffFileWrapper>& holder);
  static HostResult GetInfo(std::shared_ptr<AiffFileWrapper>& holder,
                            FileLocationRecord* location, imFileInfoRec8* info);
  static HostResult ReadAudio(std::shared_ptr<AiffFileWrapper>& holder,
                              imImportAudioRec7* record);
  static HostResult OnGetAudioChannelLayout(std::shared_ptr<AiffFileWrapper>& holder,
                                            imGetAudioChannelLayoutRec* record);
  static HostResult OnAnalysis(std::shared_ptr<AiffFileWrapper>& holder, imAnalysisRec* record);

 private:
  std::unique_ptr<AiffAudioFile> file_;
};

}  // namespace Sonolith
