// The per-file importer object: chooses the reader that serves one file, owns
// it, and routes every per-file request to it, moving on to the next reader
// when the chosen one cannot describe the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <boost/shared_ptr.hpp>

#include "entry/zu_import_module.h"
#include "hostsdk/import_sdk.h"

namespace Bellwort {
class Decoder;
}

namespace Sonolith {

class LegacyAIFFImporter;
class AiffFileWrapper;

// Which reader serves a file. Only moves forward, in this order.
enum class BackendKind : int32_t {
  None = 0,
  Legacy = 1,
  AudioFile = 2,
  PlatformDecoder = 3,
};

// Returns true exactly when the debug database's text for key (or, when the
// key is absent, "true"/"false" after defaultValue) is the four bytes "true".
bool ReadBoolKey(const char* key, bool defaultValue);

// Returns true when an info answer of code should move the request on to the
// next reader: false for the codes that end the chain (success, stream
// answers, FileNotFound and the host's other final codes), true for the rest.
bool NeedsFallback(int32_t code);
inline bool NeedsFallback(HostResult code) { return NeedsFallback(static_cast<int32_t>(code)); }

// Returns the reader that the two debug keys choose for a new file.
BackendKind ChooseReader();

class Sonolith : public ZuImportModule<Sonolith> {
 public:
  static constexpr std::string_view kClassNameText = "class Sonolith::Sonolith";

  Sonolith();
  ~Sonolith() override;

  // Returns InvalidRequest, changing nothing, when either argument is null.
  // Otherwise replaces a file reference of -1 by 1, chooses the reader at the
  // first call, and returns the chosen reader's open answer.
  HostResult OpenFile(int64_t* fileReference, const imFileOpenRec8* openRecord);

  // Returns InvalidRequest when either record is null or no reader was chosen.
  // Otherwise returns the info answer of the current reader; a reader whose
  // answer NeedsFallback is dropped and the next one opens the file from the
  // location's path, up to the platform decoder, whose answer is final.
  HostResult GetInfo(FileLocationRecord* locationRecord, imFileInfoRec8* infoRecord);

  // Routed to the current reader; InvalidRequest without one or without a record.
  HostResult ReadAudio(imImportAudioRec7* record);
  HostResult ReadNextAudio(imImportAudioRec7* record);
  // Unsupported with the legacy reader; InvalidRequest without a reader or record.
  HostResult GetChannelLayout(imGetAudioChannelLayoutRec* record);
  HostResult GetAnalysis(imAnalysisRec* record);
  // The legacy reader's answer; Ok for every other reader and without one.
  HostResult CloseFileHandle();
  HostResult ResetPosition();

  // The release step of the dispose request: closes the legacy reader, or
  // destroys the audio-file reader or the decoder. Returns the legacy reader's
  // close answer, Ok for the other readers, InvalidRequest when none was chosen.
  HostResult ReleaseReaders();

  BackendKind backendKind = BackendKind::None;
  std::shared_ptr<LegacyAIFFImporter> legacyReader;
  std::shared_ptr<AiffFileWrapper> audioFileReader;
  boost::shared_ptr<Bellwort::Decoder> decoder;
};

}  // namespace Sonolith
