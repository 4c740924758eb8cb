// Placeholder: every operation answers BadFile so the importer moves on to the
// next reader until the file model lands.
#include "wrapper/aiff_file_wrapper.h"

#include "aifffile/aiff_audio_file.h"

namespace Sonolith {

AiffFileWrapper::AiffFileWrapper() = default;
AiffFileWrapper::~AiffFileWrapper() = default;

HostResult AiffFileWrapper::Open(const imFileOpenRec8*, std::shared_ptr<AiffFileWrapper>&) {
  return HostResult::BadFile;
}
HostResult AiffFileWrapper::GetInfo(std::shared_ptr<AiffFileWrapper>&, FileLocationRecord*,
                                    imFileInfoRec8*) {
  return HostResult::BadFile;
}
HostResult AiffFileWrapper::ReadAudio(std::shared_ptr<AiffFileWrapper>&, imImportAudioRec7*) {
  return HostResult::BadFile;
}
HostResult AiffFileWrapper::OnGetAudioChannelLayout(std::shared_ptr<AiffFileWrapper>&,
                                                    imGetAudioChannelLayoutRec*) {
  return HostResult::BadFile;
}
HostResult AiffFileWrapper::OnAnalysis(std::shared_ptr<AiffFileWrapper>&, imAnalysisRec*) {
  return HostResult::BadFile;
}

}  // namespace Sonolith
