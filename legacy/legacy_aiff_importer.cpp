#include "legacy/legacy_aiff_importer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kav/kav.h"
#include "legacy/chunk_parser.h"
#include "qelcore/qelcore.h"
#include "transfer/audio_handler.h"
#include "ulm/ulm_file.h"

namespace Sonolith {
namespace {

// The transfer engine answers a host code or a negative file error as int32
// (its read callback's type); either passes through unchanged.
constexpr HostResult TransferResult(int32_t code) { return static_cast<HostResult>(code); }

// The read callback of the legacy reader's AudioHandler: reads whole stored
// frames from the sound data, never past its end (aiff/sound_data.h).
// standsAt is where the file stands (just past the reader's last read), or -1
// when that is not known; a read that starts there needs no positioning, so
// sequential fills cost one read each. head holds the bytes of the sound data
// that the info request's parse read: the first fill takes whatever part of
// them it wants from there, reads only the rest, and releases them. The
// reader checks the file's stamp before every fill, so the head's bytes are
// still the file's when they are used.
int32_t ReadFrames(Ulm::File* file, AudioHandler& handler, int64_t startFrame, uint32_t frameCount,
                   uint8_t* destination, uint32_t& framesRead, int64_t& standsAt,
                   LegacyFileHead& head) {
  framesRead = 0;
  if (file == nullptr) return 0;
  uint32_t frameBytes = handler.bytesPerSample * handler.channelCount();
  if (frameBytes == 0) return 0;
  int64_t offset = static_cast<int64_t>(frameBytes) * startFrame + handler.dataStart;
  uint64_t wanted = uint64_t{frameBytes} * frameCount;
  if (handler.dataEnd >= 0) {
    // The end of the sound data counts like the end of the file.
    int64_t available = handler.dataEnd - offset;
    if (available < static_cast<int64_t>(frameBytes)) return 0;
    if (static_cast<uint64_t>(available) < wanted) wanted = static_cast<uint64_t>(available);
  }
  if (wanted > UINT32_MAX) wanted = UINT32_MAX;
  if (offset < 0) return -1;
  uint64_t copied = 0;
  if (head.position >= 0) {
    if (offset >= head.position &&
        static_cast<uint64_t>(offset - head.position) < head.bytes.size()) {
      const uint64_t skip = static_cast<uint64_t>(offset - head.position);
      copied = std::min<uint64_t>(wanted, head.bytes.size() - skip);
      std::memcpy(destination, head.bytes.data() + skip, copied);
    }
    head = LegacyFileHead();
  }
  uint32_t got = 0;
  if (copied < wanted) {
    const int64_t at = offset + static_cast<int64_t>(copied);
    if (at != standsAt) {
      standsAt = -1;
      if (file->SetFilePointer(at, 0) < 0) return -1;
    }
    int32_t r = file->Read(destination + copied, static_cast<uint32_t>(wanted - copied), got);
    if (r < 0) {
      standsAt = -1;
      return r;
    }
    standsAt = at + got;
  }
  framesRead = static_cast<uint32_t>((copied + got) / frameBytes);
  return 0;
}

}  // namespace

LegacyAIFFImporter::LegacyAIFFImporter() = default;

LegacyAIFFImporter::~LegacyAIFFImporter() {
  file_.reset();
  if (handler_) handler_->Release();
}

HostResult LegacyAIFFImporter::Open(const imFileOpenRec8* record) {
  if (record == nullptr) return HostResult::InvalidRequest;
  const char16_t* path = record->path;
  if (path == nullptr) return HostResult::BadFile;
  qelcore::WString widePath(path);
  fileStandsAt_ = -1;
  head_ = LegacyFileHead();
  file_ = std::make_unique<Ulm::File>();
  const int32_t created = file_->Create(widePath, 1, 1, 8, 1, false);
  // A path that names no file is told apart from a file that does not open,
  // so that a host can offer to relink it.
  if (created == -ENOENT || created == -ENOTDIR) return HostResult::FileNotFound;
  if (created < 0 || file_->GetStamp(openedStamp_) < 0) return HostResult::BadFile;
  return HostResult::Ok;
}

int32_t LegacyAIFFImporter::CheckFile() const {
  if (!file_ || !file_->IsOpen()) return 0;
  qelcore::filesupport::FileStamp now;
  const int32_t r = file_->GetStamp(now);
  if (r < 0) return r;
  return now == openedStamp_ ? 0 : -ESTALE;
}

HostResult LegacyAIFFImporter::GetInfo(FileLocationRecord* /*location*/, imFileInfoRec8* info) {
  return GetInfo(info);
}

HostResult LegacyAIFFImporter::GetInfo(imFileInfoRec8* info) {
  if (info == nullptr) return HostResult::InvalidRequest;
  info->field736 = 1;
  if (handler_) handler_->Release();
  handler_ = std::make_unique<AudioHandler>();
  handler_->readCallback = [this](Ulm::File* file, AudioHandler& handler, int64_t startFrame,
                                  uint32_t frameCount, uint8_t* destination, uint32_t& framesRead) {
    return ReadFrames(file, handler, startFrame, frameCount, destination, framesRead, fileStandsAt_,
                      head_);
  };
  info->field194 = 0;

  // The parse describes the file as it is now: reads are held to that.
  if (file_ && file_->IsOpen() && file_->GetStamp(openedStamp_) < 0) openedStamp_ = {};
  float sampleRate = info->sampleRate;
  int32_t sampleType = info->sampleType;
  const HostResult result = ParseAIFFHeader(file_.get(), *handler_, sampleRate, sampleType, head_);
  // The parse positioned the file itself.
  fileStandsAt_ = head_.fileStandsAt;
  info->sampleRate = sampleRate;
  info->sampleType = sampleType;
  if (result != HostResult::Ok) return result;

  info->field736 = 1;
  info->flagBeforeAudio = 0;
  info->hasAudio = 1;

  HostResult answer = HostResult::Ok;
  uint32_t channels = handler_->channelCount();
  if (channels > 2 && KAV::Feature::MultipleSequences()) {
    int32_t stream = info->streamIndex;
    handler_->SelectChannel(stream);
    answer = stream >= static_cast<int32_t>(channels) - 1 ? HostResult::LastStream
                                                          : HostResult::MoreStreams;
  }
  info->channels = static_cast<int32_t>(handler_->outputChannelCount());
  info->duration = handler_->totalFrames;
  return answer;
}

HostResult LegacyAIFFImporter::ReadAudio(imImportAudioRec7* record) {
  if (record == nullptr) return HostResult::InvalidRequest;
  if (!handler_) return HostResult::ReadFailed;
  return Read(record, record->position);
}

HostResult LegacyAIFFImporter::ReadNextAudio(imImportAudioRec7* record) {
  if (record == nullptr) return HostResult::InvalidRequest;
  if (!handler_) return HostResult::ReadFailed;
  record->position = position_;
  HostResult result = Read(record, position_);
  position_ = handler_->lastPosition;
  return result;
}

HostResult LegacyAIFFImporter::Read(imImportAudioRec7* record, int64_t requested) {
  AudioHandler& handler = *handler_;
  int64_t pos = handler.ResolvePosition(requested);
  const uint32_t size = record->size;
  uint32_t count = size;
  bool clamped = handler.ClampToEnd(count, pos);
  if (pos > handler.totalFrames) return HostResult::ReadFailed;
  float** buffers = record->buffers;
  if (buffers == nullptr && size != 0) return HostResult::InvalidRequest;

  // Each fill first checks that the file is still as it was opened, so that
  // frames of a file rewritten since are never delivered. A request that
  // starts inside the window and runs past it is checked before the window's
  // frames are copied: a refused read writes nothing.
  const int64_t windowEnd = handler.bufferStartFrame() + handler.framesInBuffer();
  bool checked = false;
  if (count > 0 && handler.framesInBuffer() > 0 && pos >= handler.bufferStartFrame() &&
      pos < windowEnd && windowEnd - pos < static_cast<int64_t>(count)) {
    if (int32_t r = CheckFile(); r != 0) return TransferResult(r);
    checked = true;
  }
  uint32_t delivered = 0;
  while (count > 0) {
    handler.TransferFromAudioBuffer(buffers, pos, count, delivered);
    if (count == 0) break;
    if (!checked) {
      if (int32_t r = CheckFile(); r != 0) return TransferResult(r);
    }
    checked = false;
    int32_t r = handler.TransferToAudioBuffer(pos, file_.get());
    if (r != 0) return TransferResult(r);
  }
  if (clamped) {
    for (uint32_t k = 0; k < handler.outputChannelCount(); ++k) {
      for (uint32_t i = delivered; i < size; ++i) buffers[k][i] = 0.0f;
    }
  }
  handler.lastPosition = pos;
  return HostResult::Ok;
}

HostResult LegacyAIFFImporter::ResetPosition() {
  position_ = 0;
  return HostResult::Ok;
}

HostResult LegacyAIFFImporter::CloseFile() {
  if (file_) {
    file_->Close();
    file_.reset();
  }
  fileStandsAt_ = -1;
  head_ = LegacyFileHead();
  return HostResult::Ok;
}

HostResult LegacyAIFFImporter::Close() {
  CloseFile();
  if (handler_) {
    std::unique_ptr<AudioHandler> handler = std::move(handler_);
    handler->Release();
  }
  return HostResult::Ok;
}

HostResult LegacyAIFFImporter::Release() {
  CloseFile();
  return Close();
}

HostResult LegacyAIFFImporter::OnGetAudioChannelLayout(imGetAudioChannelLayoutRec* /*record*/) {
  return HostResult::Unsupported;
}

HostResult LegacyAIFFImporter::OnAnalysis(imAnalysisRec* /*record*/) {
  return HostResult::Unsupported;
}

}  // namespace Sonolith
