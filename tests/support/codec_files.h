// Test helper: one small file of each kind of stored data a host meets, made
// by the peer tools in a folder of the caller's, for the tests that drive
// every reader configuration over every codec: plain PCM (the in-process
// readers), and the AIFF-C codecs that only the decoder reads, from the
// table-of-units codecs (IMA 4:1, GSM 6.10) to the sample-by-sample ones
// (mu-law, DWVW), and two that only FFmpeg decodes (G.722, G.726).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/aiff_writer.h"
#include "support/peer_oracle.h"

namespace codec_files {

struct CodecFile {
  std::string name;  // the codec, as test traces name it
  std::string path;
  bool compressed;  // true: read by the decoder in every configuration
};

// Writes the files into dir and returns them; a file its tool could not write
// is left out and named in failed.
inline std::vector<CodecFile> Write(const aiff_test::TempDir& dir,
                                    std::vector<std::string>& failed) {
  const std::string d = dir.path() + "/";
  const std::string ffmpeg = "ffmpeg -nostdin -v error -y -f lavfi -i ";
  const std::string stereo =
      "\"aevalsrc=0.6*sin(2*PI*440*t)+0.05*random(0)|0.5*sin(2*PI*661*t)-0.05*random(1)"
      ":s=44100:d=0.6\" ";
  const std::string mono8k = "\"aevalsrc=0.6*sin(2*PI*440*t)+0.05*random(0):s=8000:d=0.6\" ";
  struct Source {
    const char* name;
    const char* file;
    std::string command;  // writes @
    bool compressed;
  };
  const Source sources[] = {
      // Longer than one window of the default reader (16384 frames).
      {"pcm16", "pcm16.aiff", ffmpeg + stereo + "-c:a pcm_s16be -f aiff @", false},
      {"ulaw", "ulaw.aifc", ffmpeg + stereo + "-c:a pcm_mulaw -f aiff @", true},
      {"ima4", "ima4.aifc", ffmpeg + stereo + "-c:a adpcm_ima_qt -f aiff @", true},
      {"gsm", "gsm.aifc",
       ffmpeg + mono8k + "-c:a pcm_s16le @.wav && sndfile-convert -gsm610 @.wav @", true},
      {"dwvw", "dwvw.aifc",
       ffmpeg + mono8k + "-c:a pcm_s16le @.wav && sndfile-convert -dwvw16 @.wav @", true},
  };
  std::vector<CodecFile> written;
  // Codecs only FFmpeg decodes, one served unit by unit, one packet by
  // packet; any bytes are such data.
  written.push_back(
      {"g722",
       dir.Write("g722.aifc", aiff_test::SimpleFile(1, 16, 16000, aiff_test::RandomBytes(6000, 4),
                                                    "G722", 12000)),
       true});
  written.push_back(
      {"g726",
       dir.Write("g726.aifc",
                 aiff_test::SimpleFile(1, 16, 8000, aiff_test::RandomBytes(3000, 5), "G726", 4800)),
       true});
  for (const Source& s : sources) {
    std::string command = s.command;
    const std::string path = d + s.file;
    for (size_t at; (at = command.find('@')) != std::string::npos;)
      command.replace(at, 1, "'" + path + "'");
    if (peer_oracle::RunQuietly(command)) {
      written.push_back({s.name, path, s.compressed});
    } else {
      failed.push_back(s.name);
    }
  }
  return written;
}

// A test suite over the files of Write, made once per program in a folder of
// its own. A tool that could not write its file fails every test.
class Suite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new aiff_test::TempDir();
    files_ = Write(*dir_, failed_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(failed_.empty()) << "a fixture tool failed: " << failed_.front();
  }

  static inline aiff_test::TempDir* dir_ = nullptr;
  static inline std::vector<CodecFile> files_;
  static inline std::vector<std::string> failed_;
};

}  // namespace codec_files
