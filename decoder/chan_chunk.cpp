#include "decoder/chan_chunk.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "aiff/bytes.h"
#include "aiff/channel_layout.h"
#include "aiff/chunk_walk.h"
#include "aiff/sound_data.h"

namespace Sonolith::decoder {

std::optional<std::vector<uint8_t>> ReadChanChunk(aiff::BufferedReader& reader,
                                                  uint64_t fileLength) {
  uint8_t form[12];
  if (reader.Read(0, form, sizeof form) != static_cast<int64_t>(sizeof form)) return std::nullopt;
  // Inside the FORM by the shared rule: a FORM size of 0 (never rewritten) or
  // one wrapped past 4 GiB stands for the rest of the file.
  const uint64_t limit = aiff::FormEnd(aiff::BE32(form + 4), fileLength);
  std::optional<std::vector<uint8_t>> chan;
  aiff::WalkChunks(
      reader, aiff::kFirstChunkPosition, limit, aiff::kChunkHeaderBytes,
      [&](const aiff::ChunkHeader& header, const uint8_t*) {
        if (header.id != aiff::FourCC("CHAN")) return true;
        if (header.size > aiff::kMaxChanBytes || header.DataPosition() + header.size > limit) {
          return false;
        }
        std::vector<uint8_t> data(header.size);
        if (reader.Read(header.DataPosition(), data.data(), data.size()) ==
            static_cast<int64_t>(data.size())) {
          chan = std::move(data);
        }
        return false;
      });
  return chan;
}

std::optional<std::vector<uint8_t>> ReadChanChunk(int fd) {
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    return std::nullopt;
  }
  aiff::FdSource source(fd);
  aiff::BufferedReader reader(source);
  return ReadChanChunk(reader, static_cast<uint64_t>(info.st_size));
}

std::optional<std::vector<uint8_t>> ReadChanChunk(const std::string& utf8Path) {
  // O_NONBLOCK keeps a FIFO from blocking the open; ReadChanChunk(fd) then
  // refuses anything but a regular file.
  const int fd = ::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::vector<uint8_t>> chan;
  try {
    chan = ReadChanChunk(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return chan;
}

}  // namespace Sonolith::decoder
