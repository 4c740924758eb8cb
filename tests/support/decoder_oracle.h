// Test helpers shared by the decoder's unit tests and the whole-chain tests:
// fixture files written by the peer tools (ffmpeg, libsndfile's
// sndfile-convert) and the `ffmpeg` command's own decode to 32-bit float as
// the oracle.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/aiff_writer.h"

namespace bellwort_test {

inline void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

// A source signal for the encoders: two tones and a little noise per channel,
// the same bytes on every run.
inline std::string SourceInput(int channels, int rate, double seconds) {
  std::string expr = channels == 1 ? "0.55*sin(2*PI*440*t)+0.3*sin(2*PI*1979*t)+0.05*random(0)"
                                   : "0.55*sin(2*PI*440*t)+0.3*sin(2*PI*1979*t)+0.05*random(0)|"
                                     "0.6*sin(2*PI*661*t)-0.25*sin(2*PI*3001*t)+0.05*random(1)";
  return "-f lavfi -i \"aevalsrc=" + expr + ":s=" + std::to_string(rate) +
         ":d=" + std::to_string(seconds) + "\"";
}

// One AIFF-C encoding and the peer that writes it.
struct Encoding {
  std::string compression;  // the AIFF-C compression type, e.g. "ima4"
  int channels;
  int rate;
  std::string ffmpegCodec;  // empty: written by sndfile-convert with sndfileFlag
  std::string extraArgs;    // more ffmpeg output arguments
  std::string sndfileFlag;
};

inline std::vector<Encoding> CompressedEncodings() {
  return {
      {"ulaw", 2, 44100, "pcm_mulaw", "", ""}, {"alaw", 2, 22050, "pcm_alaw", "", ""},
      {"fl64", 2, 48000, "pcm_f64be", "", ""}, {"ima4", 2, 44100, "adpcm_ima_qt", "", ""},
      {"GSM ", 1, 8000, "", "", "-gsm610"},    {"twos", 2, 32000, "pcm_s16be", "-tag:a twos", ""},
  };
}

// Writes the encoding's file of the given length to path.
inline void WriteEncoded(const Encoding& e, const std::string& path, double seconds) {
  std::string source = SourceInput(e.channels, e.rate, seconds);
  if (!e.ffmpegCodec.empty()) {
    Run("ffmpeg -nostdin -hide_banner -loglevel error -y " + source + " -c:a " + e.ffmpegCodec +
        " " + e.extraArgs + " -f aiff " + Quote(path));
    return;
  }
  std::string wav = path + ".source.wav";
  Run("ffmpeg -nostdin -hide_banner -loglevel error -y " + source + " -c:a pcm_s16le " +
      Quote(wav));
  Run("sndfile-convert " + e.sndfileFlag + " " + Quote(wav) + " " + Quote(path) + " > /dev/null");
  std::remove(wav.c_str());
}

// A new path in the program's private temporary folder for the ffmpeg
// command's raw output. Never beside the input: files such as the system's
// pluck-*.aifc are read by several test programs at once, and a shared
// "<input>.f32" let one program delete or rewrite another's decode.
inline std::string PrivateRawPath() {
  static int counter = 0;
  return aiff_test::SharedDir().path() + "/ffmpeg-decode-" + std::to_string(counter++) + ".f32";
}

// The interleaved floats that `ffmpeg -i path -f f32le` delivers.
inline std::vector<float> FfmpegDecode(const std::string& path) {
  std::string raw = PrivateRawPath();
  Run("ffmpeg -nostdin -hide_banner -loglevel quiet -y -i " + Quote(path) + " -f f32le " +
      Quote(raw));
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(raw.c_str());
  std::vector<float> out(bytes.size() / sizeof(float));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

// One encoding's file and the ffmpeg command's decode of it.
struct OracleFile {
  Encoding encoding;
  std::string path;
  std::vector<float> reference;  // interleaved, from the ffmpeg command
  int64_t Frames() const { return static_cast<int64_t>(reference.size()) / encoding.channels; }
};

// Writes each compressed encoding, seconds long, to "<dir>/<stem><n>.aifc"
// and the same file cut short cutBytes inside its last codec block to
// "<that path>.cut.aifc"; returns them in that order with their decodes.
inline std::vector<OracleFile> WriteOracleFiles(const std::string& dir, const std::string& stem,
                                                double seconds, int cutBytes) {
  std::vector<OracleFile> files;
  int n = 0;
  for (const auto& encoding : CompressedEncodings()) {
    std::string path = dir + "/" + stem + std::to_string(n++) + ".aifc";
    WriteEncoded(encoding, path, seconds);
    files.push_back({encoding, path, FfmpegDecode(path)});
    std::string cut = path + ".cut.aifc";
    Run("head -c $(( $(stat -c %s " + path + ") - " + std::to_string(cutBytes) + " )) " + path +
        " > " + cut);
    files.push_back({encoding, cut, FfmpegDecode(cut)});
  }
  return files;
}

// A test suite over oracle files written once for the whole suite into a
// private folder: the suite's SetUpTestSuite calls WriteFiles.
template <typename Suite>
class OracleFilesSuite : public ::testing::Test {
 protected:
  static void WriteFiles(const std::string& stem, double seconds, int cutBytes) {
    dir_ = new aiff_test::TempDir();
    files_ = new std::vector<OracleFile>(WriteOracleFiles(dir_->path(), stem, seconds, cutBytes));
  }
  static void TearDownTestSuite() {
    delete files_;
    delete dir_;
  }
  static inline aiff_test::TempDir* dir_ = nullptr;
  static inline std::vector<OracleFile>* files_ = nullptr;
};

// The four bytes of a float, for exact comparisons that also tell -0.0 from 0.0.
inline uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Index of the first frame in [0, frames) where planar channel data differs
// from the interleaved reference starting at frame `first`; -1 when none.
inline int64_t FirstMismatch(const std::vector<std::vector<float>>& planar,
                             const std::vector<float>& reference, int channels, int64_t first,
                             int64_t frames) {
  for (int64_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      int64_t index = (first + i) * channels + c;
      float expected = index < static_cast<int64_t>(reference.size()) ? reference[index] : 0.0f;
      if (Bits(planar[c][i]) != Bits(expected)) return i;
    }
  }
  return -1;
}

}  // namespace bellwort_test
