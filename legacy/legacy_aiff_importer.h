// The default reader: AIFF and AIFF-C through the legacy chunk parser and an
// AudioHandler window of stored frames.
#pragma once

#include <cstdint>
#include <memory>

#include "hostsdk/import_reader.h"
#include "hostsdk/import_sdk.h"
#include "legacy/chunk_parser.h"
#include "qelcore/qelcore.h"

namespace Ulm {
class File;
}

namespace Sonolith {

class AudioHandler;

class LegacyAIFFImporter : public ImportReader {
 public:
  LegacyAIFFImporter();
  ~LegacyAIFFImporter() override;

  HostResult Open(const imFileOpenRec8* record) override;
  // Reads the header of the file opened by Open; the location is not used.
  HostResult GetInfo(FileLocationRecord* location, imFileInfoRec8* info) override;
  HostResult GetInfo(imFileInfoRec8* info);
  HostResult ReadAudio(imImportAudioRec7* record) override;
  HostResult ReadNextAudio(imImportAudioRec7* record) override;
  HostResult ResetPosition() override;
  // The legacy reader gives neither a layout nor a description: Unsupported.
  HostResult OnGetAudioChannelLayout(imGetAudioChannelLayoutRec* record) override;
  HostResult OnAnalysis(imAnalysisRec* record) override;
  // Closes the file; frames already in the window can still be delivered.
  HostResult CloseFile() override;
  // Closes the file and releases the window.
  HostResult Close();
  // CloseFile, then Close; answers Close's answer.
  HostResult Release() override;

 private:
  // The reads of ReadAudio and ReadNextAudio from the requested position on.
  HostResult Read(imImportAudioRec7* record, int64_t requested);
  // Answers 0 while the open file is as it was opened (or there is none: the
  // fill then answers for itself); -ESTALE, a failed read's code, once it was
  // rewritten in place (another length or modification time); or the status
  // call's failure. One status call.
  int32_t CheckFile() const;

  int64_t position_ = 0;
  std::unique_ptr<AudioHandler> handler_;
  std::unique_ptr<Ulm::File> file_;
  // Where file_ stands after the window's last fill, or -1 when not known
  // (a new file, a parse, a failed read): a fill that starts there reads
  // without positioning the file first.
  int64_t fileStandsAt_ = -1;
  // The sound data's first bytes as the info request's parse read them, for
  // the first fill; released by it.
  LegacyFileHead head_;
  // file_'s stamp when it was opened, or when the info request last parsed it.
  qelcore::filesupport::FileStamp openedStamp_;
};

}  // namespace Sonolith
