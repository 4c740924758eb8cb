// The PCM oracle fixture set of the reader suites: AIFF and AIFF-C files
// written at test time by sox, libsndfile, FFmpeg and our own writer (for the
// encodings no tool writes), plus real files of another writer when they are
// installed. Every file decodes with libsndfile, the oracle. Written once per
// test program into its shared temporary folder.
#pragma once

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/aiff_writer.h"
#include "support/peer_oracle.h"

namespace oracle_fixtures {

struct Fixture {
  std::string name;  // "<writer>-<encoding>-<channels>", unique
  std::string path;
  std::string writer;       // "sox", "libsndfile", "ffmpeg", "own" or "pluck"
  std::string compression;  // the file's AIFF-C compression type, "" for AIFF
  bool hasChan = false;     // the file holds a CHAN chunk
};

// The compression type of an AIFF-C file ("" for plain AIFF, "?" when the
// head does not tell), read from the file itself so that a suite knows what
// the tool really wrote.
inline std::string CompressionOf(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "?";
  std::vector<uint8_t> head(4096);
  const size_t n = std::fread(head.data(), 1, head.size(), f);
  std::fclose(f);
  if (n < 12 || std::memcmp(&head[8], "AIFC", 4) != 0) return "";
  for (size_t i = 12; i + 30 <= n; ++i) {
    if (std::memcmp(&head[i], "COMM", 4) == 0)
      return std::string(head.begin() + i + 26, head.begin() + i + 30);
  }
  return "?";
}

// True when the file's FORM holds a chunk with this ID (a walk over the
// chunk headers, odd sizes padded).
inline bool HasChunk(const std::string& path, const char* id) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  auto be32 = [](const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
  };
  bool found = false;
  uint8_t header[12];
  if (std::fread(header, 1, 12, f) == 12 && std::memcmp(header, "FORM", 4) == 0) {
    const uint64_t end = 8 + uint64_t{be32(header + 4)};
    uint64_t at = 12;
    while (!found && at + 8 <= end && std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 &&
           std::fread(header, 1, 8, f) == 8) {
      found = std::memcmp(header, id, 4) == 0;
      const uint64_t size = be32(header + 4);
      at += 8 + size + (size & 1);
    }
  }
  std::fclose(f);
  return found;
}

// The encodings the default reader reads: plain AIFF and the AIFF-C types
// "NONE", "fl32", "in24" and "sowt". The other fixtures reach later readers.
inline bool DefaultReaderReads(const Fixture& f) {
  return f.compression.empty() || f.compression == "NONE" || f.compression == "fl32" ||
         f.compression == "in24" || f.compression == "sowt";
}

namespace detail {

constexpr int kChannels[] = {1, 2, 3, 6, 8};
constexpr uint32_t kFrames = 10007;  // leaves a remainder at every request size

inline void Add(std::vector<Fixture>& out, const std::string& name, const std::string& path,
                const std::string& writer) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || st.st_size == 0) return;
  out.push_back({name, path, writer, CompressionOf(path), HasChunk(path, "CHAN")});
}

// A libsndfile file of full-range random samples with the edge values first;
// floats go beyond +-1.0, where no reader may clip.
inline void WriteWithLibsndfile(std::vector<Fixture>& out, const std::string& name, int format,
                                int channels, const std::vector<int>* channelMap = nullptr) {
  const std::string path = aiff_test::SharedDir().path() + "/" + name + ".aiff";
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return;
  if (channelMap) {
    sf_command(f, SFC_SET_CHANNEL_MAP_INFO, const_cast<int*>(channelMap->data()),
               static_cast<int>(channelMap->size() * sizeof(int)));
  }
  std::mt19937 random(static_cast<uint32_t>(format) * 31u + static_cast<uint32_t>(channels));
  const size_t n = size_t{kFrames} * channels;
  if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
    std::vector<float> data(n);
    std::uniform_real_distribution<float> value(-1.5f, 1.5f);
    for (float& v : data) v = value(random);
    const float edges[] = {1.0f, -1.0f, 0.0f, -0.0f, 1e-30f, 3.0e38f, -2.0f};
    std::copy(std::begin(edges), std::end(edges), data.begin());
    sf_writef_float(f, data.data(), kFrames);
  } else {
    std::vector<int> data(n);
    for (int& v : data) v = static_cast<int>(random());
    const int edges[] = {INT32_MAX, INT32_MIN, 0, -1, 1 << 8, -(1 << 8), 1 << 16, -(1 << 24)};
    std::copy(std::begin(edges), std::end(edges), data.begin());
    sf_writef_int(f, data.data(), kFrames);
  }
  sf_close(f);
  Add(out, name, path, "libsndfile");
}

inline std::vector<Fixture> Write() {
  std::vector<Fixture> out;
  const std::string dir = aiff_test::SharedDir().path();

  // sox: AIFF at 8 to 32 bits, AIFF-C "NONE" at 16 and 24, AIFF-C "fl32"
  // (louder than full scale, so floats beyond +-1.0 occur).
  struct SoxCase {
    const char* type;
    const char* encoding;
    int bits;
    const char* volume;
  };
  const SoxCase sox[] = {
      {"aiff", "signed-integer", 8, "0.99"},  {"aiff", "signed-integer", 16, "0.99"},
      {"aiff", "signed-integer", 24, "0.99"}, {"aiff", "signed-integer", 32, "0.99"},
      {"aifc", "signed-integer", 16, "0.99"}, {"aifc", "signed-integer", 24, "0.99"},
      {"aifc", "floating-point", 32, "1.2"}};
  for (const SoxCase& s : sox) {
    for (int ch : kChannels) {
      const std::string name = std::string("sox-") + s.type + "-" + s.encoding + "-" +
                               std::to_string(s.bits) + "-" + std::to_string(ch) + "ch";
      const std::string path = dir + "/" + name + "." + s.type;
      peer_oracle::RunQuietly("sox -D -n -r 44100 -c " + std::to_string(ch) + " -b " +
                              std::to_string(s.bits) + " -e " + s.encoding + " -t " + s.type +
                              " '" + path + "' synth " + std::to_string(kFrames) +
                              "s whitenoise vol " + s.volume);
      Add(out, name, path, "sox");
    }
  }

  // libsndfile: AIFF at 8 to 32 bits and float ("FL32"), 16-bit
  // little-endian ("sowt"; its wider little-endian codes are not "sowt", so
  // those come from our writer), and CHAN chunks from channel maps.
  struct SfCase {
    const char* name;
    int format;
  };
  const SfCase sf[] = {{"s8", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8},
                       {"s16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                       {"s24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
                       {"s32", SF_FORMAT_AIFF | SF_FORMAT_PCM_32},
                       {"float", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
                       {"sowt16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE}};
  for (const SfCase& s : sf) {
    for (int ch : kChannels) {
      WriteWithLibsndfile(
          out, std::string("libsndfile-") + s.name + "-" + std::to_string(ch) + "ch", s.format, ch);
    }
  }
  const std::vector<int> map51 = {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,
                                  SF_CHANNEL_MAP_CENTER,    SF_CHANNEL_MAP_LFE,
                                  SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
  const std::vector<int> map3 = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER};
  WriteWithLibsndfile(out, "libsndfile-float-chan-6ch", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 6,
                      &map51);
  WriteWithLibsndfile(out, "libsndfile-float-chan-3ch", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 3, &map3);
  WriteWithLibsndfile(out, "libsndfile-s16-chan-6ch", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 6, &map51);

  // Our writer: AIFF-C "in24" and 24/32-bit "sowt", which neither tool writes.
  struct WriterCase {
    const char* compression;
    int16_t bits;
  };
  for (const WriterCase& w :
       {WriterCase{"in24", 24}, WriterCase{"sowt", 24}, WriterCase{"sowt", 32}}) {
    for (int ch : kChannels) {
      const aiff_test::Bytes samples =
          aiff_test::RandomBytes(size_t{kFrames} * ch * (w.bits / 8), 100 + ch);
      const std::string name = std::string("own-") + w.compression + "-" + std::to_string(w.bits) +
                               "-" + std::to_string(ch) + "ch";
      Add(out, name,
          aiff_test::SharedDir().Write(
              name + ".aifc", aiff_test::SimpleFile(static_cast<int16_t>(ch), w.bits, 22050,
                                                    samples, w.compression)),
          "own");
    }
  }

  // FFmpeg: "fl32" with the CHAN chunks it writes for its layouts, "in32",
  // "sowt" and 24-bit.
  struct FfCase {
    const char* name;
    const char* codec;
    const char* layout;
  };
  const FfCase ff[] = {
      {"ffmpeg-fl32-1ch", "pcm_f32be", "mono"},
      {"ffmpeg-fl32-2ch", "pcm_f32be", "stereo"},
      {"ffmpeg-fl32-3ch", "pcm_f32be", "3.0"},
      {"ffmpeg-fl32-6ch", "pcm_f32be", "5.1"},
      {"ffmpeg-fl32-8ch", "pcm_f32be", "7.1"},
      {"ffmpeg-in32-2ch", "pcm_s32be -tag:a in32", "stereo"},
      {"ffmpeg-in32-6ch", "pcm_s32be -tag:a in32", "5.1"},
      {"ffmpeg-sowt16-3ch", "pcm_s16le", "3.0"},
      {"ffmpeg-s24-6ch", "pcm_s24be", "5.1"},
  };
  for (const FfCase& f : ff) {
    const std::string path = dir + "/" + f.name + ".aifc";
    peer_oracle::RunQuietly(
        std::string("ffmpeg -nostdin -v error -f lavfi -i "
                    "anoisesrc=d=0.1:c=white:a=0.9:r=44100 -af aformat=channel_layouts=") +
        f.layout + " -c:a " + f.codec + " -f aiff -y '" + path + "'");
    Add(out, f.name, path, "ffmpeg");
  }

  // Real files of another writer (Debian's libpython3.11-testsuite).
  for (const char* bits : {"8", "16", "24", "32"}) {
    Add(out, std::string("pluck-pcm") + bits,
        std::string("/usr/lib/python3.11/test/audiodata/pluck-pcm") + bits + ".aiff", "pluck");
  }
  return out;
}

}  // namespace detail

// The fixture set, written on first use.
inline const std::vector<Fixture>& Fixtures() {
  static const std::vector<Fixture> fixtures = detail::Write();
  return fixtures;
}

// How many fixtures each tool must have written; pluck files are optional.
inline int CountByWriter(const std::string& writer) {
  int n = 0;
  for (const Fixture& f : Fixtures()) n += f.writer == writer;
  return n;
}
constexpr int kSoxFixtures = 35;
constexpr int kLibsndfileFixtures = 33;
constexpr int kOwnFixtures = 15;
constexpr int kFfmpegFixtures = 9;

}  // namespace oracle_fixtures
