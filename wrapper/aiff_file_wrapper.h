// The second reader's adapter between the in-process AIFF file model and the
// host's records. Every operation answers a HostResult; 5 (InvalidRequest)
// when a record is missing or no file is open.
#pragma once

#include <memory>

#include "hostsdk/import_reader.h"
#include "hostsdk/import_sdk.h"

namespace Sonolith {

class AiffAudioFile;

// The class name is fixed by the plug-in's interface.
class AiffFileWrapper : public ImportReader {
 public:
  AiffFileWrapper();
  ~AiffFileWrapper() override;

  // Opens the record's path anew, replacing any file opened before (a failed
  // open leaves no file).
  HostResult Open(const imFileOpenRec8* record) override;
  // Sets the location's file reference to -1, opens its path when no file is
  // open, and fills the info record. Returns 34 for a file without channels
  // and 7 for a zero sample rate, writing nothing to the info record then.
  HostResult GetInfo(FileLocationRecord* location, imFileInfoRec8* info) override;
  // Delivers frames position .. position + size - 1 as floats into the
  // record's non-null channel buffers, silence past the last frame. Returns 5
  // for a negative position and 33 when the stored bytes can't be read; the
  // buffers are untouched in both cases.
  HostResult ReadAudio(imImportAudioRec7* record) override;
  // No continuing position of its own: the same as ReadAudio.
  HostResult ReadNextAudio(imImportAudioRec7* record) override;
  // Writes the host label of each channel. Returns 3 for a file without channels.
  HostResult OnGetAudioChannelLayout(imGetAudioChannelLayoutRec* record) override;
  // Writes the localized description, cut at a UTF-8 character boundary to
  // fit the buffer with its terminating zero.
  HostResult OnAnalysis(imAnalysisRec* record) override;
  // Nothing to do: Ok. The file closes when the wrapper is destroyed.
  HostResult ResetPosition() override;
  HostResult CloseFile() override;
  HostResult Release() override;

 private:
  // Opens path and replaces file_ with the result; answers the mapped code.
  HostResult OpenPath(const char16_t* path);

  std::unique_ptr<AiffAudioFile> file_;
};

}  // namespace Sonolith
