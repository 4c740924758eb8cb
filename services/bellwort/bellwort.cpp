#include "bellwort/bellwort.h"

namespace Bellwort {

// This decoder decodes nothing yet: every open is refused as a bad file, so
// the importer's fallback ends here.
struct Decoder::Impl {};

int32_t Initialize() { return 0; }
int32_t Terminate() { return 0; }

Decoder::Decoder() = default;
Decoder::~Decoder() = default;

int32_t Decoder::Open(const imFileOpenRec8*) { return static_cast<int32_t>(HostResult::BadFile); }
int32_t Decoder::Open(const qelcore::WString&, imFileInfoRec8*) {
  return static_cast<int32_t>(HostResult::BadFile);
}
int32_t Decoder::ReadAudio(imImportAudioRec7*) {
  return static_cast<int32_t>(HostResult::InvalidRequest);
}
int32_t Decoder::OnGetAudioChannelLayout(imGetAudioChannelLayoutRec*) const {
  return static_cast<int32_t>(HostResult::InvalidRequest);
}
int32_t Decoder::OnAnalysis(imAnalysisRec*) const {
  return static_cast<int32_t>(HostResult::InvalidRequest);
}

}  // namespace Bellwort
