// The second reader's adapter between the in-process AIFF file model and the
// host's records. Every operation takes the importer object's holder and
// answers a HostResult; 5 (InvalidRequest) when a record is missing, the
// holder is empty or no file is open.
#pragma once

#include <memory>

#include "hostsdk/import_sdk.h"

namespace Sonolith {

class AiffAudioFile;

class AiffFileWrapper {
 public:
  AiffFileWrapper();
  ~AiffFileWrapper();

  // Opens the record's path anew, replacing any file opened before (a failed
  // open leaves no file). Creates the wrapper when the holder is empty.
  static HostResult Open(const imFileOpenRec8* record, std::shared_ptr<AiffFileWrapper>& holder);
  // Sets the location's file reference to -1, opens its path when no file is
  // open, and fills the info record. Returns 34 for a file without channels
  // and 7 for a zero sample rate, writing nothing to the info record then.
  static HostResult GetInfo(std::shared_ptr<AiffFileWrapper>& holder,
                            FileLocationRecord* location, imFileInfoRec8* info);
  // Delivers frames position .. position + size - 1 as floats into the
  // record's non-null channel buffers, silence past the last frame. Returns 5
  // for a negative position and 33 when the stored bytes can't be read; the
  // buffers are untouched in both cases.
  static HostResult ReadAudio(std::shared_ptr<AiffFileWrapper>& holder,
                              imImportAudioRec7* record);
  // Writes the host label of each channel. Returns 3 for a file without channels.
  static HostResult OnGetAudioChannelLayout(std::shared_ptr<AiffFileWrapper>& holder,
                                            imGetAudioChannelLayoutRec* record);
  // Writes the localized description, cut at a UTF-8 character boundary to
  // fit the buffer with its terminating zero.
  static HostResult OnAnalysis(std::shared_ptr<AiffFileWrapper>& holder, imAnalysisRec* record);

 private:
  // Opens path and replaces file_ with the result; answers the mapped code.
  HostResult OpenPath(const char16_t* path);

  std::unique_ptr<AiffAudioFile> file_;
};

}  // namespace Sonolith
