// Where the sound data of an AIFF or AIFF-C file lies, by one rule that every
// reader follows: it runs from the sound chunk's first sample frame to the
// chunk's end, and stops at the end of the file and at the end of a FORM that
// ends inside the file. A file's length is the whole frames that this data
// holds, whatever its COMM chunk states; for a codec of units that each
// decode to the same number of frames, COMM's count says whether the last
// unit's padding belongs to the file (UnitStreamFrames).
//
// Two kinds of writers leave size fields that do not describe the file:
// - a writer that streams, or a recorder stopped before it rewrites its
//   header, leaves the FORM and sound chunk sizes at 0 (FFmpeg writing AIFF to
//   a pipe does this);
// - a writer that does not check for files past 4 GiB leaves the true size
//   modulo 2^32, since a size field has 32 bits.
// In both cases the data runs to the end of the file, as libsndfile reads it.
#pragma once

#include <cstdint>
#include <optional>

namespace aiff {

// Returns the file position at which the FORM ends in a file of fileSize
// bytes whose FORM header states formSize: 8 + formSize, or fileSize when the
// FORM claims at least the whole file, when formSize is 0 (never rewritten),
// or when formSize equals the bytes after its own field modulo 2^32 (wrapped
// past 4 GiB).
uint64_t FormEnd(uint32_t formSize, uint64_t fileSize);

// Returns the file position at which the sound chunk whose header stands at
// position, with the size field size, ends inside a FORM that ends at formEnd.
// The chunk runs to formEnd when size is 0 (never rewritten), when size equals
// the bytes from its data to formEnd modulo 2^32 (wrapped past 4 GiB: the
// chunk is then the last one), or when it claims more than is left; otherwise
// it ends after its size bytes of data. Never before position + 8 (the end of
// its header) and never after formEnd, unless the header itself lies beyond
// formEnd.
uint64_t SoundChunkEnd(uint64_t position, uint32_t size, uint64_t formEnd);

// True when the sound chunk runs to the end of the FORM by one of the two
// readings of SoundChunkEnd that make it the last chunk (a size of 0 or a
// wrapped size): nothing can follow it, so a chunk walk ends there.
bool SoundChunkIsLast(uint64_t position, uint32_t size, uint64_t formEnd);

// The sound data: bytes [start, start + bytes) of the file.
struct SoundData {
  uint64_t start = 0;  // file position of the first sample frame
  uint64_t bytes = 0;  // 0 when the data offset lies at or beyond the data's end

  uint64_t End() const { return start + bytes; }
  // The whole frames of frameBytes bytes that the data holds; 0 for a frame
  // size of 0 or less. A partial frame at the end does not count.
  int64_t Frames(int64_t frameBytes) const {
    return frameBytes > 0 ? static_cast<int64_t>(bytes / static_cast<uint64_t>(frameBytes)) : 0;
  }
};

// Returns the frames of a stream of units whole units of unitFrames frames
// each (both positive, else 0) whose COMM chunk states commFrames, as its
// writer meant them. Writers store either count there: libsndfile writes
// GSM 6.10 with the frames themselves, 441 for 441 frames in three units of
// 160, while other writers (and libsndfile for IMA 4:1) store the units.
// - A count that falls inside the last unit, (units - 1) * unitFrames <
//   commFrames <= units * unitFrames, is a frame count: commFrames frames,
//   the rest of the last unit being the codec's padding.
// - A count equal to units is a unit count: every frame of every unit. For
//   a single unit, which both readings fit, this one holds.
// - Any other count describes no data here: every frame of every unit.
int64_t UnitStreamFrames(int64_t units, int64_t unitFrames, uint32_t commFrames);

// Returns the sound data of the sound chunk whose header stands at position,
// with the size field size and the data offset field offset (the bytes
// between the chunk's 16-byte header and its first sample frame), in a FORM
// that ends at formEnd.
SoundData LocateSoundData(uint64_t position, uint32_t size, uint32_t offset, uint64_t formEnd);

}  // namespace aiff
