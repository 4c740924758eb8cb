#include "importer/sonolith.h"

#include <string>

#include "bellwort/bellwort.h"
#include "legacy/legacy_aiff_importer.h"
#include "qelcore/qelcore.h"
#include "wrapper/aiff_file_wrapper.h"

namespace Sonolith {
namespace {

constexpr char kDisableAudioFileKey[] = "Sonolith.DisableQELAudioFile";
constexpr char kDisableLegacyKey[] = "Sonolith.DisableLegacyAIFFParser";

HostResult FromDecoder(int32_t code) { return static_cast<HostResult>(code); }

}  // namespace

bool ReadBoolKey(const char* key, bool defaultValue) {
  using qelcore::utility::ToByteString;
  const qelcore::ByteString text = qelcore::debug::DebugDatabase::Instance().GetEntry(
      ToByteString(key), ToByteString(defaultValue ? "true" : "false"));
  return text == u8"true";
}

bool NeedsFallback(int32_t code) {
  switch (code) {
    case 0: case 3: case 12: case 14: case 15: case 16: case 17: case 18: case 19: case 20:
    case 24: case 25: case 28: case 31: case 40: case 100: case 101: case 102: case 255:
    case 300: case 301: case 400:
      return false;
    default:
      return true;
  }
}

BackendKind ChooseReader() {
  if (ReadBoolKey(kDisableAudioFileKey, false) && ReadBoolKey(kDisableLegacyKey, false)) {
    return BackendKind::PlatformDecoder;
  }
  return ReadBoolKey(kDisableLegacyKey, false) ? BackendKind::AudioFile : BackendKind::Legacy;
}

Sonolith::Sonolith() = default;
Sonolith::~Sonolith() = default;

HostResult Sonolith::OpenFile(int64_t* fileReference, const imFileOpenRec8* openRecord) {
  if (!fileReference || !openRecord) return HostResult::InvalidRequest;
  if (LoadField<int64_t>(fileReference, 0) == -1) StoreField<int64_t>(fileReference, 0, 1);
  if (backendKind == BackendKind::None) backendKind = ChooseReader();
  switch (backendKind) {
    case BackendKind::Legacy:
      if (!legacyReader) legacyReader = std::make_shared<LegacyAIFFImporter>();
      return legacyReader->Open(openRecord);
    case BackendKind::AudioFile:
      return AiffFileWrapper::Open(openRecord, audioFileReader);
    case BackendKind::PlatformDecoder:
      if (!decoder) decoder.reset(new Bellwort::Decoder());
      return FromDecoder(decoder->Open(openRecord));
    default:
      return HostResult::InvalidRequest;
  }
}

HostResult Sonolith::GetInfo(FileLocationRecord* locationRecord, imFileInfoRec8* infoRecord) {
  if (!locationRecord || !infoRecord) return HostResult::InvalidRequest;
  for (;;) {
    switch (backendKind) {
      case BackendKind::Legacy: {
        if (!legacyReader) return HostResult::InvalidRequest;
        const HostResult result = legacyReader->GetInfo(infoRecord);
        if (!NeedsFallback(result)) return result;
        legacyReader->CloseFile();
        legacyReader->Close();
        legacyReader.reset();
        backendKind = BackendKind::AudioFile;
        break;
      }
      case BackendKind::AudioFile: {
        const HostResult result =
            AiffFileWrapper::GetInfo(audioFileReader, locationRecord, infoRecord);
        if (!NeedsFallback(result)) return result;
        audioFileReader.reset();
        backendKind = BackendKind::PlatformDecoder;
        break;
      }
      case BackendKind::PlatformDecoder: {
        const char16_t* path = locationRecord->path;
        // Without a path there is nothing the decoder could open.
        if (!path) return HostResult::InvalidRequest;
        if (!decoder) decoder.reset(new Bellwort::Decoder());
        const qelcore::WString widePath(path);
        const int32_t result = decoder->Open(widePath, infoRecord);
        if (NeedsFallback(result)) decoder.reset();
        return FromDecoder(result);
      }
      default:
        return HostResult::InvalidRequest;
    }
  }
}

HostResult Sonolith::ReadAudio(imImportAudioRec7* record) {
  if (!record) return HostResult::InvalidRequest;
  switch (backendKind) {
    case BackendKind::Legacy:
      return legacyReader ? legacyReader->ReadAudio(record) : HostResult::InvalidRequest;
    case BackendKind::AudioFile:
      return AiffFileWrapper::ReadAudio(audioFileReader, record);
    case BackendKind::PlatformDecoder:
      return decoder ? FromDecoder(decoder->ReadAudio(record)) : HostResult::InvalidRequest;
    default:
      return HostResult::InvalidRequest;
  }
}

HostResult Sonolith::ReadNextAudio(imImportAudioRec7* record) {
  if (!record) return HostResult::InvalidRequest;
  if (backendKind == BackendKind::Legacy) {
    return legacyReader ? legacyReader->ReadNextAudio(record) : HostResult::InvalidRequest;
  }
  // The other readers have no continuing position of their own.
  return ReadAudio(record);
}

HostResult Sonolith::GetChannelLayout(imGetAudioChannelLayoutRec* record) {
  if (!record) return HostResult::InvalidRequest;
  switch (backendKind) {
    case BackendKind::Legacy:
      return HostResult::Unsupported;
    case BackendKind::AudioFile:
      return AiffFileWrapper::OnGetAudioChannelLayout(audioFileReader, record);
    case BackendKind::PlatformDecoder:
      return decoder ? FromDecoder(decoder->OnGetAudioChannelLayout(record))
                     : HostResult::InvalidRequest;
    default:
      return HostResult::InvalidRequest;
  }
}

HostResult Sonolith::GetAnalysis(imAnalysisRec* record) {
  if (!record) return HostResult::InvalidRequest;
  switch (backendKind) {
    case BackendKind::Legacy:
      return HostResult::Unsupported;
    case BackendKind::AudioFile:
      return AiffFileWrapper::OnAnalysis(audioFileReader, record);
    case BackendKind::PlatformDecoder:
      return decoder ? FromDecoder(decoder->OnAnalysis(record)) : HostResult::InvalidRequest;
    default:
      return HostResult::InvalidRequest;
  }
}

HostResult Sonolith::CloseFileHandle() {
  if (backendKind == BackendKind::Legacy && legacyReader) return legacyReader->CloseFile();
  return HostResult::Ok;
}

HostResult Sonolith::ResetPosition() {
  if (backendKind == BackendKind::Legacy && legacyReader) return legacyReader->ResetPosition();
  return HostResult::Ok;
}

HostResult Sonolith::ReleaseReaders() {
  HostResult result = HostResult::Ok;
  switch (backendKind) {
    case BackendKind::Legacy:
      if (legacyReader) {
        result = legacyReader->CloseFile();
        result = legacyReader->Close();
      }
      return result;
    case BackendKind::AudioFile:
      audioFileReader.reset();
      return HostResult::Ok;
    case BackendKind::PlatformDecoder:
      decoder.reset();
      return HostResult::Ok;
    default:
      return HostResult::InvalidRequest;
  }
}

}  // namespace Sonolith
