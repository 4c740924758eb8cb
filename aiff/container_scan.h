// One scan of an AIFF or AIFF-C container, made once per open: the FORM
// header, the first COMM chunk and its fields, the first sound chunk and its
// data by the one length rule (sound_data.h), the first CHAN chunk and where
// the FORM ends. Every reader takes the file's facts from one scan and keeps
// only its own acceptance rules on top.
//
// The legacy reader's walk differs on purpose (it goes past the FORM's end
// and reads the header bytes it needs wherever the file holds them); its
// rules are passed in as ScanRules::Legacy().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "aiff/byte_reader.h"
#include "aiff/chunk_walk.h"
#include "aiff/common_chunk.h"
#include "aiff/sound_data.h"

namespace aiff {

// Where the walk may go, and what it reads at the chunks it keeps.
struct ScanRules {
  // False: the walk stays inside the FORM (FormEnd) and records a chunk
  // header only where at least one byte follows it before the FORM's end;
  // the bytes it reads at a chunk lie inside that chunk; it ends at a sound
  // chunk that runs to the FORM's end (nothing can follow it).
  // True: the legacy walk. It goes on to the end of the file whatever the
  // FORM states, with headers below 4 GiB; it reads the header bytes it needs
  // wherever the file holds them, past a chunk's end too.
  bool pastForm = false;
  // Whether the reader needs the CHAN chunk; without it the walk ends once
  // COMM and the sound chunk are found.
  bool chan = true;
  // Whether the reader needs the 'wave' chunk, where some codecs keep their
  // setup (QDesign, QCELP).
  bool codecSetup = false;

  static constexpr ScanRules Form() { return {}; }
  static constexpr ScanRules Legacy() { return {true, false, false}; }
  static constexpr ScanRules Decoder() { return {false, true, true}; }
};

// A chunk the walk kept: the first of its ID.
struct ChunkPlace {
  uint64_t position = 0;   // file position of the header
  uint32_t sizeField = 0;  // its size as stored
  // Bytes of data inside the walk's reach: the size, lowered so that the
  // chunk ends at the FORM's end; for the sound chunk its extent by the
  // length rule (SoundChunkEnd). Under the legacy rules, the size as stored.
  uint64_t bytes = 0;

  uint64_t DataPosition() const { return position + kChunkHeaderBytes; }
};

// The COMM bytes a scan holds: the AIFF-C form's fields up to the
// compression name's count byte and the byte after it.
inline constexpr size_t kScannedCommBytes = kCompressedCommonChunkBytes + 2;

struct ContainerScan {
  uint64_t fileSize = 0;
  bool headerRead = false;  // the 12-byte FORM header is in the file
  bool formId = false;      // and its first four bytes read "FORM"
  uint32_t formType = 0;    // bytes 8..11; 0 without a header
  uint64_t formEnd = 0;     // FormEnd of the FORM size and the file size
  WalkOutcome walk;         // why the walk ended

  std::optional<ChunkPlace> comm;
  // The first bytes of COMM's data, commHeld of them: as far as the chunk
  // holds them (as far as the file holds them under the legacy rules), at
  // most kScannedCommBytes.
  uint8_t commBytes[kScannedCommBytes] = {};
  size_t commHeld = 0;

  std::optional<ChunkPlace> sound;
  // Whether the sound chunk's data offset and block size were read: they lie
  // inside the chunk (inside the file under the legacy rules).
  bool soundFieldsRead = false;
  uint32_t soundOffset = 0;
  // The sound data by the one length rule; empty without the fields.
  SoundData data;

  std::optional<ChunkPlace> chan;
  std::optional<ChunkPlace> codecSetup;  // the first 'wave' chunk

  bool IsAiff() const { return formType == FourCC("AIFF"); }
  bool IsAifc() const { return formType == FourCC("AIFC"); }
  // A file with the FORM ID and one of the two form types.
  bool IsAiffForm() const { return formId && (IsAiff() || IsAifc()); }
  bool WalkFailed() const { return walk.end == WalkEnd::ReadFailed; }

  // COMM's fields from the bytes held, the compression type read where the
  // form is AIFF-C and the bytes hold it; nullopt without COMM or with fewer
  // than kCommonChunkBytes held.
  std::optional<CommonChunk> Common() const;
};

// Scans the file of fileSize bytes read through reader by rules. Never
// fails as a whole: what it could not find or read is absent, and the walk's
// outcome says why it ended (ReadFailed: the source failed).
ContainerScan ScanContainer(BufferedReader& reader, uint64_t fileSize,
                            const ScanRules& rules = ScanRules::Form());

}  // namespace aiff
