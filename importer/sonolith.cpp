/*
 * Carries each request on one imported file to a single current reader and hands that reader's
 * answer back. The first open picks a slot of the reader chain from the debug keys. Later info
 * requests may only move forward from that slot, dropping a reader whose answer does not settle
 * the matter and creating the next. Slot, kind and reader are shared by the requests, so each one
 * first takes the object's busy flag and gives up at once if it is already set. Reads, layout and
 * analysis never create a reader: an open or info request must have left one in place.
 */
#include "importer/sonolith.h"

#include <algorithm>
#include <string>

#include "bellwort/bellwort.h"
#include "hostsdk/reader_trail.h"
#include "legacy/legacy_aiff_importer.h"
#include "qelcore/debug_log.h"
#include "qelcore/qelcore.h"
#include "wrapper/aiff_file_wrapper.h"

namespace Sonolith {
namespace {

void LogTrail(reader_trail::Step step, std::string_view name, HostResult code) {
  using qelcore::debug::LogLevel;
  // Checked before Format runs, so an unwanted level costs no string building.
  if (!qelcore::debug::IsLogWanted(LogLevel::Info)) return;
  qelcore::debug::Log(LogLevel::Info, reader_trail::kCategory,
                      reader_trail::Format(step, name, static_cast<int32_t>(code)));
}

HostResult Unserved(HostResult code) {
  LogTrail(reader_trail::Step::Unserved, {}, code);
  return code;
}

// One call's hold on its object: taken with one atomic exchange, so that a
// call overlapping another on the same object finds the flag set and is
// refused, and given back when the call returns (by exception too). Acquire
// and release order the object's state between calls that follow one another
// on different threads. No lock is taken.
class Claim {
 public:
  // The exchange returns the earlier value: false means the flag was free and this call now holds
  // it, true means another call does.
  explicit Claim(std::atomic<bool>& busy)
      : busy_(busy), held_(!busy.exchange(true, std::memory_order_acquire)) {}
  ~Claim() {
    // A refused call must leave the flag alone; clearing it would let a third call in while the
    // first still runs.
    if (held_) busy_.store(false, std::memory_order_release);
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  bool held() const { return held_; }

 private:
  std::atomic<bool>& busy_;
  const bool held_;
};

}  // namespace

bool ReadBoolKey(const char* key, bool defaultValue) {
  using qelcore::utility::ToByteString;
  const qelcore::ByteString text = qelcore::debug::DebugDatabase::Instance().GetEntry(
      ToByteString(key), ToByteString(defaultValue ? "true" : "false"));
  // An exact comparison, so a stored "1" or "TRUE" yields false even when defaultValue is true;
  // the default counts only when the key is absent.
  return text == u8"true";
}

bool NeedsFallback(HostResult code) {
  // Codes without a name (negative file errors among them) move on as well.
  const HostResultInfo* info = FindHostResult(static_cast<int32_t>(code));
  return info == nullptr || !info->finalAnswer;
}

BackendKind ChooseReader() {
  // Disabling the file model matters only together with the legacy key: with the file model key
  // alone set, the answer is still Legacy.
  if (ReadBoolKey(kDisableFileModelKey, false) && ReadBoolKey(kDisableLegacyKey, false)) {
    return BackendKind::PlatformDecoder;
  }
  return ReadBoolKey(kDisableLegacyKey, false) ? BackendKind::AudioFile : BackendKind::Legacy;
}

const ReaderChain& StandardReaders() {
  // Built on the first call and kept until the program ends, so the pointer each
  // default-constructed object stores stays valid.
  static const ReaderChain chain{
      {BackendKind::Legacy, reader_trail::kLegacyReader,
       [] { return std::make_shared<LegacyAIFFImporter>(); }, false},
      {BackendKind::AudioFile, reader_trail::kFileModelReader,
       [] { return std::make_shared<AiffFileWrapper>(); }, true},
      {BackendKind::PlatformDecoder, reader_trail::kDecoderReader,
       [] { return std::make_shared<Bellwort::Decoder>(); }, true},
  };
  return chain;
}

Sonolith::Sonolith() : chain_(&StandardReaders()) {}
Sonolith::Sonolith(const ReaderChain& chain) : chain_(&chain) {}
Sonolith::~Sonolith() = default;

HostResult Sonolith::DropReader() {
  if (!reader) return HostResult::Ok;
  // The member is emptied before Release runs, so the object holds no reader even if Release
  // throws.
  std::shared_ptr<ImportReader> leaving = std::move(reader);
  return leaving->Release();
}

HostResult Sonolith::OpenFile(int64_t* fileReference, const imFileOpenRec8* openRecord) {
  const Claim claim(busy_);
  if (!claim.held()) return kBusyAnswer;
  if (!fileReference || !openRecord) return HostResult::InvalidRequest;
  if (LoadField<int64_t>(fileReference, 0) == -1) StoreField<int64_t>(fileReference, 0, 1);
  if (backendKind == BackendKind::None) {
    const BackendKind chosen = ChooseReader();
    const auto found =
        std::find_if(chain_->begin(), chain_->end(),
                     [chosen](const ReaderSlot& slot) { return slot.kind == chosen; });
    // backendKind is still None here, so the next open reads the keys again.
    if (found == chain_->end()) return HostResult::InvalidRequest;
    slot_ = static_cast<size_t>(found - chain_->begin());
    backendKind = chosen;
  }
  // After a release, or after the last reader failed, this makes a new reader of the slot reached
  // so far, not of the first one.
  if (!reader) reader = (*chain_)[slot_].create();
  return reader->Open(openRecord);
}

HostResult Sonolith::GetInfo(FileLocationRecord* locationRecord, imFileInfoRec8* infoRecord) {
  const Claim claim(busy_);
  if (!claim.held()) return kBusyAnswer;
  if (!locationRecord || !infoRecord || backendKind == BackendKind::None) {
    return Unserved(HostResult::InvalidRequest);
  }
  // Each pass returns or advances slot_. With answers 30 and then 0 from slot 0, the trail is
  // tried 30, tried 0, served 0, and slot_ ends at 1.
  for (;;) {
    const ReaderSlot& slot = (*chain_)[slot_];
    if (!reader) {
      if (!slot.opensAtInfo) return Unserved(HostResult::InvalidRequest);
      reader = slot.create();
    }
    const HostResult result = reader->GetInfo(locationRecord, infoRecord);
    LogTrail(reader_trail::Step::Tried, slot.name, result);
    if (!NeedsFallback(result)) {
      LogTrail(reader_trail::Step::Served, slot.name, result);
      return result;
    }
    // The release answer is ignored; the caller gets info answers only.
    DropReader();
    // The last reader's answer is final; the object then has no reader left.
    if (slot_ + 1 == chain_->size()) return Unserved(result);
    ++slot_;
    backendKind = (*chain_)[slot_].kind;
  }
}

HostResult Sonolith::ReadAudio(imImportAudioRec7* record) {
  const Claim claim(busy_);
  if (!claim.held()) return kBusyAnswer;
  if (!record || !reader) return HostResult::InvalidRequest;
  return reader->ReadAudio(record);
}

HostResult Sonolith::ReadNextAudio(imImportAudioRec7* record) {
  const Claim claim(busy_);
  if (!claim.held()) return kBusyAnswer;
  if (!record || !reader) return HostResult::InvalidRequest;
  return reader->ReadNextAudio(record);
}

HostResult Sonolith::GetChannelLayout(imGetAudioChannelLayoutRec* record) {
  const Claim claim(busy_);
  if (!claim.held()) return kBusyAnswer;
  if (!record || !reader) return HostResult::InvalidRequest;
  return reader->OnGetAudioChannelLayout(record);
}

HostResult Sonolith::GetAnalysis(imAnalysisRec* record) {
  const Claim claim(busy_);
  if (!claim.held()) return kBusyAnswer;
  if (!record || !reader) return HostResult::InvalidRequest;
  return reader->OnAnalysis(record);
}

HostResult Sonolith::CloseFileHandle() {
  const Claim claim(busy_);
  if (!claim.held()) return kBusyAnswer;
  // Closing keeps the reader in place; only DropReader removes it.
  return reader ? reader->CloseFile() : HostResult::Ok;
}

HostResult Sonolith::ResetPosition() {
  const Claim claim(busy_);
  if (!claim.held()) return kBusyAnswer;
  return reader ? reader->ResetPosition() : HostResult::Ok;
}

HostResult Sonolith::ReleaseReaders(bool& busy) {
  const Claim claim(busy_);
  // The flag is needed because kBusyAnswer is the same code as the answer for an object that never
  // chose a reader.
  busy = !claim.held();
  if (busy) return kBusyAnswer;
  if (backendKind == BackendKind::None) return HostResult::InvalidRequest;
  return DropReader();
}

}  // namespace Sonolith
