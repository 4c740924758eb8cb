#include "decoder/demuxer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "aiff/byte_reader.h"
#include "aiff/bytes.h"
#include "aiff/chunk_walk.h"
#include "aiff/sound_data.h"

namespace Sonolith::decoder {
namespace {

// The I/O context's buffer: what the demuxer reads from the file at once.
constexpr int kInputBufferBytes = 32768;

// Where the demuxer's position lies in the file under the header view, and
// how many bytes from there belong together; none past the view's end.
bool ViewedPlace(const HeaderView& view, int64_t position, int64_t& filePosition, int64_t& run) {
  if (position < view.from) {
    filePosition = position;
    run = view.from - position;
    return true;
  }
  auto after =
      std::upper_bound(view.pieces.begin(), view.pieces.end(), position,
                       [](int64_t p, const HeaderView::Piece& piece) { return p < piece.start; });
  if (after == view.pieces.begin()) return false;
  const HeaderView::Piece& piece = *(after - 1);
  if (position >= piece.start + piece.length) return false;
  filePosition = piece.fileStart + (position - piece.start);
  run = piece.start + piece.length - position;
  return true;
}

int ReadInput(void* opaque, uint8_t* buffer, int size) {
  auto* input = static_cast<FileInput*>(opaque);
  int64_t filePosition = input->position;
  if (input->view) {
    int64_t run = 0;
    if (!ViewedPlace(*input->view, input->position, filePosition, run)) return AVERROR_EOF;
    size = static_cast<int>(std::min<int64_t>(size, run));
  }
  for (;;) {
    ssize_t got = ::pread(input->fd, buffer, static_cast<size_t>(size), filePosition);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return AVERROR(EIO);
    if (got == 0) return AVERROR_EOF;
    if (input->view) {
      // The size fields the view gives, in place of the file's.
      for (const HeaderView::Field& field : input->view->fields) {
        const uint32_t v = field.value;
        const uint8_t bytes[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        const int64_t first = std::max<int64_t>(input->position, field.at);
        const int64_t last = std::min<int64_t>(input->position + got, field.at + 4);
        for (int64_t at = first; at < last; ++at)
          buffer[at - input->position] = bytes[at - field.at];
      }
    }
    input->position += got;
    return static_cast<int>(got);
  }
}

int64_t SeekInput(void* opaque, int64_t offset, int whence) {
  auto* input = static_cast<FileInput*>(opaque);
  whence &= ~AVSEEK_FORCE;
  struct stat status;
  if (whence == AVSEEK_SIZE || whence == SEEK_END) {
    if (::fstat(input->fd, &status) != 0) return AVERROR(EIO);
    if (whence == AVSEEK_SIZE) return status.st_size;
  }
  int64_t position;
  switch (whence) {
    case SEEK_SET: position = offset; break;
    case SEEK_CUR: position = input->position + offset; break;
    case SEEK_END: position = status.st_size + offset; break;
    default: return AVERROR(EINVAL);
  }
  if (position < 0) return AVERROR(EINVAL);
  input->position = position;
  return position;
}

// The demuxer opens no further input of any kind: the one file is all.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// The chunks FFmpeg's AIFF demuxer reads or acts on while it walks the
// header (a zero ID can end its walk); every other chunk it skips.
bool DemuxerReadsChunk(uint32_t id) {
  using aiff::FourCC;
  switch (id) {
    case 0:
    case FourCC("COMM"):
    case FourCC("SSND"):
    case FourCC("wave"):
    case FourCC("CHAN"):
    case FourCC("ID3 "):
    case FourCC("FVER"):
    case FourCC("NAME"):
    case FourCC("AUTH"):
    case FourCC("(c) "):
    case FourCC("ANNO"):
    case FourCC("APCM"): return true;
    default: return false;
  }
}

// Whether FFmpeg's AIFF demuxer reads exactly the declared size of a chunk
// it handles, so that its walk goes on where the chunk ends (the walk here
// can then follow it): its FVER handler reads 4 bytes whatever the size, its
// COMM handler takes a second pad byte after an odd size, its CHAN handler
// reads 12 bytes and then only the descriptions that fit, and what its ID3
// handler reads depends on the tags inside. body holds the first bodyBytes
// bytes of the chunk's data, as far as the file has them.
bool DemuxerReadsDeclaredSize(uint32_t id, int64_t size, const uint8_t* body, size_t bodyBytes) {
  using aiff::FourCC;
  switch (id) {
    case FourCC("FVER"): return size == 4;
    case FourCC("COMM"): return (size & 1) == 0;
    case FourCC("CHAN"): return bodyBytes >= 12 && size == 12 + 20 * int64_t{aiff::BE32(body + 8)};
    case FourCC("ID3 "): return false;
    default: return true;
  }
}

// FFmpeg's AIFF demuxer walks the header of a seekable input to the end of
// the FORM, one call per chunk header, which takes it most of a second on a
// file of millions of small chunks. The header view leaves out the chunks
// after the sound chunk that it would only skip, so it learns the same in a
// few steps. The walk here follows the demuxer's own rules: a size above
// 2^31 - 1 counts as that, and one that near 2^31 ends the walk; the FORM's
// size bounds it; odd chunks take a pad byte; the end of the file reads as a
// zero header. The view gives a FORM size under which the demuxer's walk
// ends where it would have: at the last chunk kept when the FORM's size ended
// it, at the end of what it sees when the file's end did.
//
// As in every other walk, the chunks end at a header of eight zero bytes (a
// zero-filled or sparse region): the view ends the FORM there, so that the
// demuxer decides from the chunks before it, and never reads through the
// region eight bytes at a time.
//
// Nothing is left out (no view) when nothing would be gained or the walk is
// not plain, and wherever the demuxer reads a chunk it handles otherwise
// than by its declared size: its own walk would then go elsewhere than this
// one.
std::optional<HeaderView> CompactHeaderView(aiff::BufferedReader& reader, int64_t fileSize) {
  static constexpr int64_t kLargest = 0x7fffffff;
  static constexpr size_t kMostPieces = 4096;
  uint8_t form[12];
  if (reader.Read(0, form, sizeof form) != int64_t{sizeof form} ||
      aiff::BE32(form) != aiff::FourCC("FORM")) {
    return std::nullopt;
  }
  auto sizeOf = [](const uint8_t* p) { return std::min<int64_t>(aiff::BE32(p), kLargest); };
  const int64_t formSize = sizeOf(form + 4);
  int64_t remaining = formSize - 4;
  int64_t position = 12;
  bool sound = false;
  bool endedByFile = false;
  bool zeroFill = false;
  int64_t left = 0;  // chunks left out
  HeaderView view;
  while (remaining > 0) {
    // The header and the first bytes of the chunk, as far as the file has them.
    uint8_t header[20] = {};
    const int64_t got = reader.Read(static_cast<uint64_t>(position), header, sizeof header);
    if (got == 0 && sound) {
      endedByFile = true;
      break;
    }
    if (got < 8) return std::nullopt;
    const uint32_t id = aiff::BE32(header);
    const int64_t size = sizeOf(header + 4);
    if (id == 0 && size == 0) {
      zeroFill = true;
      if (!sound) view.from = position;
      break;
    }
    if (!DemuxerReadsDeclaredSize(id, size, header + 8, static_cast<size_t>(got - 8)))
      return std::nullopt;
    remaining = size >= kLargest - 8 ? 0 : remaining - (size + 8);
    const int64_t next = position + 8 + size + (size & 1);
    if (size & 1) --remaining;
    if (!sound) {
      if (id == aiff::FourCC("APCM")) return std::nullopt;
      if (id == aiff::FourCC("SSND")) {
        if (remaining <= 0) return std::nullopt;
        sound = true;
        view.from = next;
      }
    } else if (DemuxerReadsChunk(id)) {
      // The demuxer takes the sound data's position from where it reads a
      // sound chunk: that must be where the chunk lies in the file.
      if (id == aiff::FourCC("SSND") || id == aiff::FourCC("APCM")) return std::nullopt;
      if (view.pieces.size() == kMostPieces) return std::nullopt;
      const int64_t start =
          view.pieces.empty() ? view.from : view.pieces.back().start + view.pieces.back().length;
      view.pieces.push_back(
          {start, position, std::min(next, std::max(fileSize, position)) - position});
    } else {
      ++left;
    }
    position = next;
  }
  if (!zeroFill && (!sound || left == 0)) return std::nullopt;
  if (view.from > fileSize) return std::nullopt;
  const int64_t end =
      view.pieces.empty() ? view.from : view.pieces.back().start + view.pieces.back().length;
  view.fields.push_back({4, static_cast<uint32_t>(endedByFile ? formSize : end - 8)});
  return view;
}

// FFmpeg's AIFF demuxer reads no chunk of a FORM whose size is 0, and reads
// the sound data up to the end that the sound chunk's size field gives it, or
// the file's end (a size below 8 it refuses; one at or above 2^31 counts as
// 2^31 - 1). The view shows it the sizes under which it finds the sound data
// where every reader does (aiff/sound_data.h):
// - where its own end of the data would differ (a size of 0 or wrapped past
//   4 GiB, a FORM that ends inside the data), the sound chunk's size is the
//   extent of the data, as far as a size it takes can state it, and the FORM
//   ends with that chunk, so that its walk ends there as it does at a sound
//   chunk that ends the FORM. Only when a COMM chunk comes before the sound
//   chunk: a walk that ends at the sound chunk must have met it;
// - otherwise a FORM size of 0 or one wrapped past 4 GiB shows the file's.
void ShowSoundData(aiff::BufferedReader& reader, int64_t fileSize,
                   std::optional<HeaderView>& view) {
  static constexpr uint64_t kLargest = 0x7fffffff;
  const std::optional<aiff::SoundChunk> sound =
      aiff::FindSoundChunk(reader, static_cast<uint64_t>(fileSize));
  if (!sound) return;
  uint8_t form[8];
  if (reader.Read(0, form, sizeof form) != int64_t{sizeof form}) return;
  const uint64_t dataPosition = sound->position + aiff::kChunkHeaderBytes;
  const uint64_t dataEnd = std::max(sound->data.End(), dataPosition + 8);
  const uint64_t demuxerEnd =
      std::min(dataPosition + std::min<uint64_t>(sound->sizeField, kLargest),
               static_cast<uint64_t>(fileSize));
  if (sound->sizeField < 8 || demuxerEnd != dataEnd) {
    bool commBefore = false;
    aiff::WalkChunks(reader, aiff::kFirstChunkPosition, sound->position, aiff::kChunkHeaderBytes,
                     [&](const aiff::ChunkHeader& chunk, const uint8_t*) {
                       commBefore = chunk.id == aiff::FourCC("COMM");
                       return !commBefore;
                     });
    if (!commBefore) return;
    const auto shown = static_cast<uint32_t>(std::min(dataEnd - dataPosition, kLargest));
    if (!view) view.emplace();
    view->fields.clear();
    view->fields.push_back(
        {4, static_cast<uint32_t>(std::min(dataPosition + shown + (shown & 1) - 8, kLargest))});
    view->fields.push_back({static_cast<int64_t>(sound->position) + 4, shown});
    return;
  }
  const uint32_t formField = aiff::BE32(form + 4);
  const bool formShown = view && !view->fields.empty();
  if (!formShown && (formField == 0 || sound->formEnd > 8 + uint64_t{formField})) {
    if (!view) view.emplace();
    view->fields.push_back({4, static_cast<uint32_t>(std::min(sound->formEnd - 8, kLargest))});
  }
}

}  // namespace

std::unique_ptr<Demuxer> Demuxer::Open(int fd, int64_t fileSize) {
  std::unique_ptr<Demuxer> demuxer(new Demuxer());
  if (!demuxer->OpenInput(fd, fileSize)) return nullptr;
  AVFormatContext* format = demuxer->format_.get();
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (demuxer->streamIndex_ < 0 &&
        format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      demuxer->streamIndex_ = static_cast<int>(i);
    } else {
      format->streams[i]->discard = AVDISCARD_ALL;
    }
  }
  return demuxer;
}

// The demuxer on our own I/O context over the descriptor. Only the AIFF
// demuxer is allowed, and it may open nothing beyond the descriptor, so that
// nothing can make FFmpeg open further files or any other protocol.
bool Demuxer::OpenInput(int fd, int64_t fileSize) {
  input_ = FileInput{fd, 0};
  auto* buffer = static_cast<unsigned char*>(av_malloc(kInputBufferBytes));
  if (!buffer) return false;
  io_.reset(
      avio_alloc_context(buffer, kInputBufferBytes, 0, &input_, ReadInput, nullptr, SeekInput));
  if (!io_) {
    av_free(buffer);
    return false;
  }
  packet_.reset(av_packet_alloc());
  const AVInputFormat* aiff = av_find_input_format("aiff");
  AVFormatContext* format = aiff && packet_ ? avformat_alloc_context() : nullptr;
  if (!format) return false;
  format->pb = io_.get();
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  format->io_open = RefuseOpen;
  // Both walks of the header read through one window.
  aiff::FdSource source(fd);
  aiff::BufferedReader reader(source);
  std::optional<HeaderView> view = CompactHeaderView(reader, fileSize);
  ShowSoundData(reader, fileSize, view);
  input_.view = view ? &*view : nullptr;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", "aiff", 0);
  // A failed open frees the context and clears the pointer.
  const int opened = avformat_open_input(&format, "", aiff, &options);
  av_dict_free(&options);
  input_.view = nullptr;
  if (opened < 0) return false;
  format_.reset(format);
  return true;
}

bool Demuxer::Seek(int64_t bytePosition) {
  return av_seek_frame(format_.get(), streamIndex_, bytePosition, AVSEEK_FLAG_BYTE) >= 0;
}

Demuxer::Next Demuxer::NextPacket() {
  for (;;) {
    av_packet_unref(packet_.get());
    const int read = av_read_frame(format_.get(), packet_.get());
    if (read == AVERROR_EOF) return Next::Ended;
    if (read < 0) return Next::Failed;
    if (packet_->stream_index == streamIndex_) return Next::Packet;
  }
}

bool Demuxer::FindFirstPacket(int64_t& position) {
  position = -1;
  const Next next = NextPacket();
  if (next == Next::Failed) return false;
  if (next == Next::Ended) return true;
  position = packet_->pos;
  av_packet_unref(packet_.get());
  return position >= 0;
}

}  // namespace Sonolith::decoder
