// The CHAN chunk of an AIFF file: the positions of its channels in file order.
// FFmpeg's reading of the chunk keeps only the set of positions, so a file
// whose channels are stored in another order than FFmpeg's own would be
// described wrongly; the decoder reads the chunk itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "aiff/byte_reader.h"

namespace Sonolith::decoder {

// Returns the data of the first CHAN chunk of an AIFF or AIFF-C file of
// fileLength bytes read through reader, or nothing when there is none, when it
// is larger than 65536 bytes or when it does not lie wholly inside the file
// and its FORM. The walk reads only chunk headers, through the reader's window,
// and ends at the first header of eight zero bytes (a zero-filled region).
std::optional<std::vector<uint8_t>> ReadChanChunk(aiff::BufferedReader& reader,
                                                  uint64_t fileLength);

// The same for an open file descriptor, read with pread: the descriptor's file
// position does not move.
std::optional<std::vector<uint8_t>> ReadChanChunk(int fd);

// The same for the file at utf8Path, opened for this read only. A path that
// names no regular file (a FIFO or a device included) gives nothing, never a
// wait.
std::optional<std::vector<uint8_t>> ReadChanChunk(const std::string& utf8Path);

}  // namespace Sonolith::decoder
