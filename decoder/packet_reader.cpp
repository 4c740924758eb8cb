#include "decoder/packet_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Sonolith::decoder {
namespace {

// FFmpeg's AIFF demuxer hands out packets of whole blocks up to this many
// bytes for the codecs it does not cut block by block.
constexpr int64_t kMostPacketBytes = 4096;

}  // namespace

std::unique_ptr<PacketReader> PacketReader::Make(int fd, int64_t dataStart, int64_t dataBytes,
                                                 ffmpeg::ParametersHandle parameters,
                                                 bool oneBlock) {
  if (!parameters || parameters->block_align <= 0) return nullptr;
  const int64_t block = parameters->block_align;
  if (!oneBlock && block > kMostPacketBytes) return nullptr;
  const int64_t packetBytes = oneBlock ? block : kMostPacketBytes / block * block;
  std::unique_ptr<PacketReader> reader(
      new PacketReader(fd, dataStart, dataBytes, std::move(parameters), packetBytes));
  if (!reader->packet_) return nullptr;
  return reader;
}

PacketReader::PacketReader(int fd, int64_t dataStart, int64_t dataBytes,
                           ffmpeg::ParametersHandle parameters, int64_t packetBytes)
    : fd_(fd),
      dataStart_(dataStart),
      dataBytes_(dataBytes),
      parameters_(std::move(parameters)),
      packetBytes_(packetBytes),
      packet_(ffmpeg::Allocated(av_packet_alloc())) {}

PacketReader::Next PacketReader::NextPacket() {
  av_packet_unref(packet_.get());
  if (position_ < 0 || position_ >= dataBytes_) return Next::Ended;
  const int64_t size = std::min(packetBytes_, dataBytes_ - position_);
  if (ffmpeg::Checked(av_new_packet(packet_.get(), static_cast<int>(size))) < 0)
    return Next::Failed;
  int64_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd_, packet_->data + done, static_cast<size_t>(size - done),
                                dataStart_ + position_ + done);
    if (got < 0 && errno == EINTR) continue;
    // The data was in the file at open: a short read means it shrank.
    if (got <= 0) return Next::Failed;
    done += got;
  }
  packet_->pos = dataStart_ + position_;
  position_ += size;
  return Next::Packet;
}

}  // namespace Sonolith::decoder
