// The in-process model of an AIFF or AIFF-C file: one walk over the chunk
// headers at open, validation of the common chunk, the location of the sound
// data, the stored sample encoding and the channel layout. It converts
// nothing: ReadSampleBytes hands out the stored bytes as they are.
//
// Failures: Open answers an AiffOpenResult, and the reads answer false. The
// platform's file stream reports its failures by raising; the model catches
// them inside and turns them into those answers, so only std::bad_alloc
// leaves it. The adapter above (wrapper/) maps them to host codes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "aiff/bytes.h"
#include "aiff/stored_form.h"
#include "qelcore/qelcore.h"
#include "qelmediatypes/qelmediatypes.h"

namespace Sonolith {

// Integer or float, and byte order, of one stored sample.
enum class SampleKind : int32_t {
  BigEndianInteger = 1,
  LittleEndianInteger = 2,
  Float = 3,  // IEEE 754 single precision, most significant byte first
};

struct SampleFormat {
  int16_t bitsPerSample = 0;
  SampleKind kind = SampleKind::BigEndianInteger;
};

// The outcome of AiffAudioFile::Open. Ok exactly when a handle is returned.
enum class AiffOpenResult : int32_t {
  Ok = 0,
  FileNotFound = 1,
  NotAiff = 2,
  ChunkWalkFailed = 3,
  BadCommonChunk = 4,
  BadSoundData = 5,
  UnsupportedCompression = 6,
  UnsupportedSampleSize = 7,
  // The platform's file services could not open a stream over an existing file.
  StreamFailed = 8,
};

// One chunk header found by the walk. size is already lowered so that the
// chunk ends no later than the walk limit.
struct ChunkRecord {
  uint32_t id = 0;  // the four ID bytes, first byte most significant
  uint64_t size = 0;
  uint64_t position = 0;  // file position of the chunk header
};

using aiff::FourCC;

// The class name is fixed by the plug-in's interface.
class AiffAudioFile {
 public:
  ~AiffAudioFile();
  AiffAudioFile(const AiffAudioFile&) = delete;
  AiffAudioFile& operator=(const AiffAudioFile&) = delete;

  // Opens and parses the file at path. Returns the handle, or none when the
  // file can't be served; result is written on every path and is Ok exactly
  // when a handle is returned. standardLayouts selects the default layouts for
  // 3, 4 and 6 channels when the file has no usable CHAN chunk. Stream
  // failures become result codes; only std::bad_alloc passes through (result
  // is then StreamFailed).
  static std::unique_ptr<AiffAudioFile> Open(const qelcore::WString& path, bool standardLayouts,
                                             AiffOpenResult& result);

  // The stored channel count (never negative for an opened file).
  int32_t GetChannelCount() const;
  // Sample frames: the whole frames that the sound data holds, whatever
  // COMM's count states; 0 when the file has no sound data.
  int64_t GetFrameCount() const;
  double GetSampleRate() const;
  SampleKind GetSampleKind() const;
  // 1, 2, 3 or 4.
  int32_t GetBytesPerSample() const;
  // The stored form of one sample as the compression table gives it for the
  // file's type and depth; the kind and the bytes above name the same form.
  const aiff::StoredSampleForm& GetStoredForm() const;
  // Exactly GetChannelCount() entries.
  qelmediatypes::AudioChannelLayout GetChannelLayout() const;

  // The first chunk record of each ID that open reads (COMM, SSND, CHAN), in
  // file order: the lookups are first-match scans in file order, so these
  // answer every one of them as the list of all chunks would.
  const std::vector<ChunkRecord>& GetChunks() const;
  // File position of the first byte of sample data, 0 when none was located.
  uint64_t GetDataStart() const;
  // Bytes of sample data; 0 when the SSND offset reaches the data's end.
  int64_t GetDataSize() const;

  // Reads length stored bytes at position (relative to the first byte of
  // sample data) into buffer. Returns false, reading nothing, if position or
  // length is negative, if the range ends past the sample data, or if length
  // exceeds 2^31 - 1, or if the file was rewritten in place since it was
  // opened (another length or modification time); returns false also when the
  // stream fails (buffer content is then undefined). Returns true otherwise.
  bool ReadSampleBytes(int64_t position, int64_t length, void* buffer);

  // The layout used when a file has no usable CHAN chunk.
  static qelmediatypes::AudioChannelLayout DefaultLayout(int32_t channelCount,
                                                         bool standardLayouts);

 private:
  AiffAudioFile();
  struct State;

  AiffOpenResult WalkChunks();
  bool ReadChunkData(uint32_t id, std::vector<uint8_t>& bytes);
  bool ReadAt(uint64_t filePosition, void* buffer, uint32_t count);
  const ChunkRecord* FindChunk(uint32_t id) const;
  AiffOpenResult Parse(const qelcore::WString& path, bool standardLayouts);

  std::unique_ptr<State> state_;
};

}  // namespace Sonolith
