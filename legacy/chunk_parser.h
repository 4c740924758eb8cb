// The legacy reader's AIFF / AIFF-C chunk parser: finds the COMM and SSND
// chunks, converts the 80-bit sample rate and configures an AudioHandler.
#pragma once

#include <cstdint>
#include <vector>

#include "hostsdk/import_sdk.h"

namespace Ulm {
class File;
}

namespace Sonolith {

class AudioHandler;

// Bytes the raw buffer of one window fill holds.
inline constexpr uint32_t kLegacyRawBufferBytes = 65536;

// Bytes of the parse's reads: the header of a common file, and the first
// samples after it, arrive in its first read.
inline constexpr uint32_t kLegacyParseReadBytes = 4096;

// What the parse read that the first window fill can take instead of reading
// it again: the bytes from the first sample frame on that the parse's last
// read held, and where the file stands after the parse.
struct LegacyFileHead {
  int64_t position = -1;  // file offset of bytes[0] (the first sample frame); -1: none kept
  std::vector<uint8_t> bytes;
  int64_t fileStandsAt = -1;  // just past the parse's last read; -1: not known
};

// Walks the chunks from file offset 12 and returns the offset of the header of
// the first chunk whose ID is chunkId, with the readSize bytes (8 to 64) from
// that header on in buffer. Returns 0 when the walk ends without a find: a read
// comes up short, the next chunk would start beyond the first 4 GiB, or a
// header of eight zero bytes (a zero-filled region) is met. Returns the
// negative result of Ulm::File::Read when a read fails.
int64_t FindChunk(Ulm::File* file, const char chunkId[4], uint8_t* buffer, uint32_t readSize);

// Reads the form type, COMM and SSND of file and configures handler (frame
// count, channels, bytes per sample, sample type, raw buffer, sound data
// position and end). The frame count is the whole frames that the sound data
// holds, whatever COMM states (aiff/sound_data.h: the data runs from the first
// sample frame to the end of the SSND chunk, of the file or of a FORM that
// ends inside the file). Writes the sample rate and the HostSampleType code
// into sampleRate and sampleType. Returns
//   Ok                    on success;
//   BadFile               if no COMM chunk is found, the form type is neither
//                         "AIFF" nor "AIFC", or the COMM frame count is not 0
//                         but there is no SSND chunk;
//   BadSampleFormat       if the channel count is 0 or negative, the sample
//                         rate is negative, infinite or not a number (the rate
//                         is then not written), or the stored samples have no
//                         conversion (a sample size of 0 bits or less, or of
//                         more than 32 bits, in the forms whose sample bytes
//                         follow the sample size);
//   BadSampleRate         if the sample rate is zero;
//   UnhandledCompression  if an "AIFC" compression type is not one of "NONE",
//                         four zero bytes, "in24", "fl32" or "sowt", or cannot
//                         be read.
HostResult ParseAIFFHeader(Ulm::File* file, AudioHandler& handler, float& sampleRate,
                           int32_t& sampleType);
// The same; also fills head (left empty where the parse fails or kept no
// sound data).
HostResult ParseAIFFHeader(Ulm::File* file, AudioHandler& handler, float& sampleRate,
                           int32_t& sampleType, LegacyFileHead& head);

}  // namespace Sonolith
