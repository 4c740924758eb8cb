/*
 * Turns a run of units into a byte range of the file and reads it into one buffer, which grows on
 * demand and is reused until Release.
 */
#include "decoder/stored_units.h"

#include "aiff/byte_reader.h"

namespace Sonolith::decoder {

const uint8_t* StoredUnits::Read(Units first, Units units) {
  const auto bytes = static_cast<size_t>(grid_.BytesOf(units));
  if (bufferBytes_ < bytes) {
    // Freed before the larger one is allocated, so the two never exist together; the old units
    // need no copying.
    buffer_.reset();
    buffer_.reset(new uint8_t[bytes]);
    bufferBytes_ = bytes;
  }
  const auto at = static_cast<uint64_t>(firstByte_ + grid_.BytesOf(first));
  if (aiff::FdSource(file_.fd).ReadAt(at, buffer_.get(), bytes) != static_cast<int64_t>(bytes))
    return nullptr;
  return buffer_.get();
}

void StoredUnits::Release() noexcept {
  buffer_.reset();
  bufferBytes_ = 0;
}

}  // namespace Sonolith::decoder
