// The per-file importer object: chooses the reader that serves one file, owns
// it, and routes every per-file request to it, moving on to the next reader
// when the chosen one cannot describe the file.
//
// Failures: every request answers a HostResult; a reader's answer passes
// through unchanged, and InvalidRequest stands for a missing record, reader
// or open file, and for a call that overlaps another call on the same object
// (kBusyAnswer), which the object refuses without touching anything. Exceptions a reader raises (allocation failures, failures
// inside the closed libraries) are not caught here: the dispatcher's guard
// reports them and passes them on to the host.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "hostsdk/zu_import_module.h"
#include "hostsdk/import_reader.h"
#include "hostsdk/import_sdk.h"

namespace Sonolith {

// Which reader serves a file. Only moves forward, in this order.
enum class BackendKind : int32_t {
  None = 0,
  Legacy = 1,
  AudioFile = 2,  // the file model; the name is fixed by the plug-in's interface
  PlatformDecoder = 3,
};

// The two debug keys that choose a new file's reader (ChooseReader). The key
// texts are fixed by the plug-in's configuration keys.
inline constexpr char kDisableFileModelKey[] = "Sonolith.DisableQELAudioFile";
inline constexpr char kDisableLegacyKey[] = "Sonolith.DisableLegacyAIFFParser";

// Returns true exactly when the debug database's text for key (or, when the
// key is absent, "true"/"false" after defaultValue) is the four bytes "true".
bool ReadBoolKey(const char* key, bool defaultValue);

// Returns true when an info answer of code should move the request on to the
// next reader: false for the codes that end the chain (success, stream
// answers, FileNotFound and the host's other final codes), true for the rest.
bool NeedsFallback(HostResult code);

// Returns the reader that the two debug keys choose for a new file.
BackendKind ChooseReader();

// One reader of the fallback chain.
struct ReaderSlot {
  BackendKind kind;
  // The reader's name in the reader trail.
  std::string_view name;
  // Makes a new reader of this kind.
  std::function<std::shared_ptr<ImportReader>()> create;
  // True when the reader opens the location's path by itself, so that an
  // info request may create it; false when only the open request can.
  bool opensAtInfo;
};
// The readers in fallback order.
using ReaderChain = std::vector<ReaderSlot>;

// Legacy, file model, platform decoder.
const ReaderChain& StandardReaders();

class Sonolith : public ZuImportModule<Sonolith> {
 public:
  static constexpr std::string_view kClassNameText = "class Sonolith::Sonolith";
  // The answer to a call made while another call on the same object is still
  // running. The host must not overlap calls on one object; the object notices
  // it with one atomic flag and answers this, reading and writing nothing.
  static constexpr HostResult kBusyAnswer = HostResult::InvalidRequest;

  // An object over StandardReaders().
  Sonolith();
  // An object over chain, which must outlive it.
  explicit Sonolith(const ReaderChain& chain);
  ~Sonolith() override;

  // Returns InvalidRequest, changing nothing, when either argument is null.
  // Otherwise replaces a file reference of -1 by 1, chooses the reader at the
  // first call, and returns the chosen reader's open answer.
  HostResult OpenFile(int64_t* fileReference, const imFileOpenRec8* openRecord);

  // Returns InvalidRequest when either record is null or no reader was chosen.
  // Otherwise returns the info answer of the current reader; a reader whose
  // answer NeedsFallback is dropped and the next one opens the file from the
  // location's path, up to the last reader, whose answer is final. Logs the
  // reader trail (hostsdk/reader_trail.h).
  HostResult GetInfo(FileLocationRecord* locationRecord, imFileInfoRec8* infoRecord);

  // Routed to the current reader; InvalidRequest without one or without a record.
  HostResult ReadAudio(imImportAudioRec7* record);
  HostResult ReadNextAudio(imImportAudioRec7* record);
  HostResult GetChannelLayout(imGetAudioChannelLayoutRec* record);
  HostResult GetAnalysis(imAnalysisRec* record);
  // The current reader's answer; Ok without one.
  HostResult CloseFileHandle();
  HostResult ResetPosition();

  // The release step of the dispose request: releases and drops the current
  // reader. Returns its release answer, Ok when the chosen reader is already
  // gone, InvalidRequest when none was chosen. When another call on the object
  // is still running, sets busy, changes nothing and returns kBusyAnswer: the
  // object must then not be destroyed.
  HostResult ReleaseReaders(bool& busy);

 private:
  // Drops the current reader after releasing it; its release answer, Ok
  // when there was none.
  HostResult DropReader();

  const ReaderChain* chain_;
  // The chain's slot of backendKind; meaningful once a reader was chosen.
  size_t slot_ = 0;
  BackendKind backendKind = BackendKind::None;
  // The reader of backendKind, or none.
  std::shared_ptr<ImportReader> reader;
  // True while a call runs on the object (see Claim in sonolith.cpp).
  std::atomic<bool> busy_{false};
};

}  // namespace Sonolith
