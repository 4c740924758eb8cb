#include "aiff/sound_data.h"

#include <algorithm>

#include "aiff/chunk_walk.h"

namespace aiff {
namespace {

constexpr uint64_t kSizeModulus = uint64_t{1} << 32;

// True when a size field of size stands for a true size of actual bytes that
// only a 64-bit field could state: the two agree modulo 2^32.
bool WrappedSize(uint32_t size, uint64_t actual) {
  return actual > size && actual % kSizeModulus == size;
}

// The bytes of the SSND header after the chunk header: the data offset and
// the block size.
constexpr uint64_t kSoundHeaderBytes = 8;

}  // namespace

uint64_t FormEnd(uint32_t formSize, uint64_t fileSize) {
  if (fileSize < kChunkHeaderBytes) return fileSize;
  const uint64_t stated = kChunkHeaderBytes + uint64_t{formSize};
  if (formSize == 0 || stated >= fileSize) return fileSize;
  if (WrappedSize(formSize, fileSize - kChunkHeaderBytes)) return fileSize;
  return stated;
}

bool SoundChunkIsLast(uint64_t position, uint32_t size, uint64_t formEnd) {
  const uint64_t data = position + kChunkHeaderBytes;
  if (data > formEnd) return false;
  return size == 0 || WrappedSize(size, formEnd - data);
}

uint64_t SoundChunkEnd(uint64_t position, uint32_t size, uint64_t formEnd) {
  const uint64_t data = position + kChunkHeaderBytes;
  if (data >= formEnd) return data;
  if (SoundChunkIsLast(position, size, formEnd)) return formEnd;
  return std::min(data + size, formEnd);
}

SoundData LocateSoundData(uint64_t position, uint32_t size, uint32_t offset, uint64_t formEnd) {
  const uint64_t end = SoundChunkEnd(position, size, formEnd);
  SoundData sound;
  sound.start = position + kChunkHeaderBytes + kSoundHeaderBytes + offset;
  sound.bytes = sound.start < end ? end - sound.start : 0;
  return sound;
}

int64_t UnitStreamFrames(int64_t units, int64_t unitFrames, uint32_t commFrames) {
  if (units <= 0 || unitFrames <= 0) return 0;
  const int64_t all = units * unitFrames;
  const auto count = static_cast<int64_t>(commFrames);
  if (count == units) return all;
  if (count > all - unitFrames && count <= all) return count;
  return all;
}

}  // namespace aiff
