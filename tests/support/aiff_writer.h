// A small AIFF / AIFF-C writer for test fixtures. It writes well-formed files
// and, on purpose, odd ones: chunks in any order, odd sizes with or without pad
// bytes, wrong FORM sizes, overridden chunk sizes, truncation at any byte.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "aiff/bytes.h"

namespace aiff_test {

using Bytes = std::vector<uint8_t>;

inline void PutBE16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
inline void PutBE32(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
inline void PutId(Bytes& out, const std::string& id) {
  if (id.size() != 4) throw std::invalid_argument("chunk id must be 4 bytes: " + id);
  out.insert(out.end(), id.begin(), id.end());
}

// The 80-bit extended encoding of a finite, non-negative-or-negative rate.
inline Bytes Extended(double value) {
  Bytes out(10, 0);
  if (value == 0.0) return out;
  uint16_t sign = 0;
  if (value < 0) {
    sign = 0x8000;
    value = -value;
  }
  int exponent = 0;
  double mantissa = std::frexp(value, &exponent);  // value = mantissa * 2^exponent, [0.5, 1)
  uint16_t biased = static_cast<uint16_t>(exponent - 1 + 16383);
  uint64_t bits = static_cast<uint64_t>(std::ldexp(mantissa, 64));
  uint16_t se = sign | biased;
  out[0] = static_cast<uint8_t>(se >> 8);
  out[1] = static_cast<uint8_t>(se);
  for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  return out;
}

struct Comm {
  int16_t channels = 2;
  uint32_t frames = 0;
  int16_t bits = 16;
  double rate = 44100.0;
  std::optional<Bytes> rateBytes;  // exact 10 bytes instead of rate
  std::string compression;         // AIFF-C only; empty means plain AIFF layout
  std::string compressionName = "not compressed";
};

// COMM chunk data: 18 bytes for AIFF, 22 + padded name for AIFF-C.
inline Bytes CommData(const Comm& c, bool aifc) {
  Bytes d;
  PutBE16(d, static_cast<uint16_t>(c.channels));
  PutBE32(d, c.frames);
  PutBE16(d, static_cast<uint16_t>(c.bits));
  Bytes rate = c.rateBytes ? *c.rateBytes : Extended(c.rate);
  d.insert(d.end(), rate.begin(), rate.end());
  if (aifc) {
    std::string type = c.compression.empty() ? std::string("NONE") : c.compression;
    if (type.size() == 4) {
      d.insert(d.end(), type.begin(), type.end());
    } else {
      d.insert(d.end(), 4, 0);  // "" with aifc: four zero bytes handled by caller
    }
    d.push_back(static_cast<uint8_t>(c.compressionName.size()));
    d.insert(d.end(), c.compressionName.begin(), c.compressionName.end());
    if ((1 + c.compressionName.size()) & 1) d.push_back(0);
  }
  return d;
}

// SSND chunk data: offset, block size, offset filler bytes, then the samples.
inline Bytes SsndData(const Bytes& samples, uint32_t offset = 0, uint32_t blockSize = 0) {
  Bytes d;
  PutBE32(d, offset);
  PutBE32(d, blockSize);
  d.insert(d.end(), offset, 0xEE);
  d.insert(d.end(), samples.begin(), samples.end());
  return d;
}

// CHAN chunk data: layout tag, bitmap, descriptions (label, flags, 3 coordinates).
inline Bytes ChanData(uint32_t tag, uint32_t bitmap, const std::vector<uint32_t>& labels) {
  Bytes d;
  PutBE32(d, tag);
  PutBE32(d, bitmap);
  PutBE32(d, static_cast<uint32_t>(labels.size()));
  for (uint32_t label : labels) {
    PutBE32(d, label);
    PutBE32(d, 0);
    for (int i = 0; i < 3; ++i) PutBE32(d, 0);
  }
  return d;
}

struct Chunk {
  std::string id;
  Bytes data;
  std::optional<uint32_t> sizeOverride;  // size field written instead of data.size()
  bool pad = true;                       // write the pad byte after odd-sized data
};

struct FileBuilder {
  std::string formType = "AIFF";
  std::string formId = "FORM";
  std::optional<uint32_t> formSizeOverride;
  std::vector<Chunk> chunks;
  Bytes trailing;  // bytes after the FORM, not counted in its size

  FileBuilder& Add(const std::string& id, Bytes data) {
    chunks.push_back(Chunk{id, std::move(data), std::nullopt, true});
    return *this;
  }

  Bytes Build() const {
    Bytes body;
    PutId(body, formType);
    for (const Chunk& c : chunks) {
      PutId(body, c.id);
      PutBE32(body, c.sizeOverride ? *c.sizeOverride : static_cast<uint32_t>(c.data.size()));
      body.insert(body.end(), c.data.begin(), c.data.end());
      if (c.pad && (c.data.size() & 1)) body.push_back(0);
    }
    Bytes out;
    PutId(out, formId);
    PutBE32(out, formSizeOverride ? *formSizeOverride : static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), trailing.begin(), trailing.end());
    return out;
  }
};

// A well-formed file: COMM then SSND. compression empty gives "AIFF", anything
// else "AIFC" with that compression type. samples are the stored bytes.
inline Bytes SimpleFile(int16_t channels, int16_t bits, double rate, const Bytes& samples,
                        const std::string& compression = "", uint32_t frames = UINT32_MAX) {
  bool aifc = !compression.empty();
  int bytesPerSample = (bits + 7) / 8;
  if (compression == "fl32" || compression == "FL32" || compression == "in32") bytesPerSample = 4;
  if (compression == "in24") bytesPerSample = 3;
  Comm c;
  c.channels = channels;
  c.bits = bits;
  c.rate = rate;
  c.compression = compression;
  uint32_t frameBytes = static_cast<uint32_t>(channels * bytesPerSample);
  c.frames = frames != UINT32_MAX
                 ? frames
                 : (frameBytes ? static_cast<uint32_t>(samples.size() / frameBytes) : 0);
  FileBuilder b;
  b.formType = aifc ? "AIFC" : "AIFF";
  if (aifc) b.Add("FVER", Bytes{0xA2, 0x80, 0x51, 0x40});
  b.Add("COMM", CommData(c, aifc));
  b.Add("SSND", SsndData(samples));
  return b.Build();
}

// Deterministic pseudo-random bytes.
inline Bytes RandomBytes(size_t n, uint32_t seed = 1) {
  Bytes out(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<uint8_t>(x >> 7);
  }
  return out;
}

// A private temporary folder for one test binary, removed at exit.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/sonolith-test-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
  const std::string& path() const { return path_; }
  // Writes bytes to name inside the folder and returns the full path.
  std::string Write(const std::string& name, const Bytes& bytes) const {
    std::string full = path_ + "/" + name;
    FILE* f = std::fopen(full.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + full);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
      std::fclose(f);
      throw std::runtime_error("short write " + full);
    }
    std::fclose(f);
    return full;
  }

 private:
  std::string path_;
};

// The temporary folder shared by all tests of one program.
inline TempDir& SharedDir() {
  static TempDir dir;
  return dir;
}

// Writes bytes to a new file "<prefix><n>.aif" in the shared folder, n
// counting up over the program's run, and returns its path.
inline std::string WriteNumbered(const std::string& prefix, const Bytes& bytes) {
  static int counter = 0;
  return SharedDir().Write(prefix + std::to_string(counter++) + ".aif", bytes);
}

// Writes an 8-bit mono AIFF of frames frames of silence to name in dir, whose
// sound data is a hole in a sparse file, so that a long file costs no disk and
// no time to write. Returns its path, or "" when it could not be written.
inline std::string SparseSilence(const TempDir& dir, const std::string& name, uint32_t frames) {
  Comm comm;
  comm.channels = 1;
  comm.bits = 8;
  comm.frames = frames;
  FileBuilder b;
  b.Add("COMM", CommData(comm, false)).Add("SSND", Bytes(8, 0));  // offset and block size 0
  Bytes header = b.Build();
  // The SSND and FORM sizes count the sound data that the hole holds.
  auto putBE32At = [&header](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) header[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
  };
  if (std::string(header.end() - 16, header.end() - 12) != "SSND") return "";
  putBE32At(4, static_cast<uint32_t>(header.size() - 8 + frames));
  putBE32At(header.size() - 12, 8 + frames);
  const std::string path = dir.Write(name, header);
  if (truncate(path.c_str(), static_cast<off_t>(header.size()) + frames) != 0) return "";
  return path;
}

// The whole file at path; empty when it cannot be read.
inline Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The sound data of a well-formed file as a writer left it: the bytes from
// SSND's data offset to the end of SSND or of the file, cut to whole units
// of unitBytes bytes. Empty when there is no SSND or its offset lies past
// its end.
inline Bytes SoundDataOf(const Bytes& file, size_t unitBytes = 1) {
  for (size_t i = 12; i + 16 <= file.size();) {
    const uint32_t size = aiff::BE32(&file[i + 4]);
    if (std::equal(file.begin() + i, file.begin() + i + 4, "SSND")) {
      const size_t from = i + 16 + aiff::BE32(&file[i + 8]);
      const size_t end = std::min(file.size(), i + 8 + size);
      if (from >= end) return {};
      const size_t to = from + (end - from) / unitBytes * unitBytes;
      return Bytes(file.begin() + static_cast<ptrdiff_t>(from),
                   file.begin() + static_cast<ptrdiff_t>(to));
    }
    i += 8 + size + (size & 1);
  }
  return {};
}

}  // namespace aiff_test
