// The reference host where the tools around it are tested hardest: file
// names that are not UTF-8, standard output that is full or closed, signals
// in the middle of a decode, and files wider than common WAV writers go.
// Every case runs the real build/sonolith as a child process.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "aiff_writer.h"
#include "gtest/gtest.h"
#include "plugin_client.h"
#include "qelcore/qelcore.h"
#include "tool_paths.h"
#include "tool_run.h"

namespace {

using aiff_test::Bytes;

using tool_paths::PluginPath;
using tool_paths::ReadFile;
using tool_paths::SourceDir;
using tool_paths::ToolPath;

using tool_run::ToolRun;

class HostFaults : public ::testing::Test {
 protected:
  // Starts the tool with its standard output on outFd (a file in the test's
  // folder when -1) and standard error in a file; inChild runs in the child
  // before the exec.
  pid_t Start(const std::vector<std::string>& args, int outFd = -1,
              const std::function<void()>& inChild = {}) {
    return tool_run::Start(dir_.path(), args, outFd, inChild);
  }

  ToolRun Finish(pid_t pid, bool outToFile = true) {
    return tool_run::Finish(dir_.path(), pid, outToFile);
  }

  ToolRun Tool(const std::vector<std::string>& args) { return Finish(Start(args)); }

  std::string Sample() const { return SourceDir() + "/samples/tone-stereo-16bit.aiff"; }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }

  aiff_test::TempDir dir_;
};

// Every byte string, UTF-8 or not, survives the trip from the host's UTF-16
// path to the name the plug-in opens.
TEST(HostPathBytes, EveryNameComesBackByteForByte) {
  const struct {
    std::string name;
    bool utf8;
  } cases[] = {
      {"plain.aiff", true},
      {"caf\xC3\xA9.aiff", true},
      {"\xF0\x9F\x8E\xB5 note", true},
      {"caf\xE9.aiff", false},
      {"\xFF\xFE", false},
      {"cut \xC3", false},
      {"\xED\xA0\x80 encoded surrogate", false},
      {"\xC0\xAF overlong", false},
      {"\xF4\x90\x80\x80 past the top", false},
      {"\x80\xBF lone continuations", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string wide = sonolith_host::ToUtf16(c.name);
    EXPECT_EQ(qelcore::utility::UTF16toNativePath(qelcore::WString(wide.begin(), wide.end())),
              c.name);
    EXPECT_EQ(sonolith_host::IsUtf8(c.name), c.utf8);
  }
}

// A Latin-1 name opens in every reader configuration: info names it with an
// escape, the JSON keeps a readable path and the exact bytes, decode writes it.
TEST_F(HostFaults, ANameThatIsNotUtf8Opens) {
  const std::string name = Path("caf\xE9.aiff");
  std::filesystem::copy_file(Sample(), name);
  const std::vector<std::vector<std::string>> configurations = {
      {},
      {"--set", "Sonolith.DisableLegacyAIFFParser=true"},
      {"--set", "Sonolith.DisableLegacyAIFFParser=true", "--set",
       "Sonolith.DisableQELAudioFile=true"},
  };
  for (const auto& keys : configurations) {
    SCOPED_TRACE(keys.empty() ? "default" : keys.back());
    auto with = [&keys](std::vector<std::string> args) {
      args.insert(args.begin() + 1, keys.begin(), keys.end());
      return args;
    };
    ToolRun r = Tool(with({"info", name}));
    EXPECT_TRUE(r.Exited(0)) << r.err;
    EXPECT_EQ(r.out.rfind(dir_.path() + "/caf\\xe9.aiff\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("frames       22050"), std::string::npos) << r.out;

    r = Tool(with({"info", "--json", name}));
    EXPECT_TRUE(r.Exited(0)) << r.err;
    EXPECT_NE(r.out.find("/caf\xEF\xBF\xBD.aiff\""), std::string::npos) << r.out;
    std::string hex;
    for (unsigned char c : name) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", c);
      hex += two;
    }
    EXPECT_NE(r.out.find("\"pathBytes\": \"" + hex + "\""), std::string::npos) << r.out;

    const std::string out = Path("caf\xE9.wav");
    r = Tool(with({"decode", name, "-o", out}));
    EXPECT_TRUE(r.Exited(0)) << r.err;
    EXPECT_GT(std::filesystem::file_size(out), 22050u * 2 * 4);
    std::filesystem::remove(out);
  }
}

// Standard output that is full, and a pipe whose reader has gone: a full
// device is named with the system's reason and exit status 3; a closed pipe
// ends the command quietly by SIGPIPE, also where SIGPIPE came in ignored.
TEST_F(HostFaults, OutputThatCannotBeWritten) {
  // Enough files that info's text passes any buffer on the way.
  std::vector<std::string> info{"info"}, infoJson{"info", "--json"};
  for (int k = 0; k < 400; ++k) {
    info.push_back(Sample());
    infoJson.push_back(Sample());
  }
  const std::vector<std::vector<std::string>> commands = {
      {"formats"}, {"formats", "--json"}, info, infoJson};
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0] + (command.size() > 1 ? " " + command[1] : ""));
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    ToolRun r = Finish(Start(command, full), false);
    close(full);
    EXPECT_TRUE(r.Exited(3)) << r.wstatus << r.err;
    EXPECT_EQ(r.err, "sonolith: cannot write to standard output: No space left on device\n");

    for (const bool ignored : {false, true}) {
      SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE default");
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      close(ends[0]);  // the reader is gone before the first write
      struct sigaction old {}, ignore {};
      ignore.sa_handler = ignored ? SIG_IGN : SIG_DFL;
      sigaction(SIGPIPE, &ignore, &old);  // inherited by the tool
      const pid_t pid = Start(command, ends[1]);
      sigaction(SIGPIPE, &old, nullptr);
      close(ends[1]);
      r = Finish(pid, false);
      EXPECT_TRUE(r.Signalled(SIGPIPE)) << r.wstatus << r.err;
      EXPECT_EQ(r.err, "");
    }
  }
  // decode's output on a full device: named, exit 3, and the device stays.
  ToolRun r = Tool({"decode", Sample(), "-o", "/dev/full"});
  EXPECT_TRUE(r.Exited(3)) << r.wstatus << r.err;
  EXPECT_EQ(r.err, "sonolith: cannot write /dev/full: No space left on device\n");
  struct stat device {};
  EXPECT_EQ(stat("/dev/full", &device), 0);
  EXPECT_TRUE(S_ISCHR(device.st_mode));
}

// A WAV that cannot be written whole, at its header or in its data (here a
// limit on the file size, which the system answers with EFBIG): the system's
// reason, exit status 3, and no partial file left.
TEST_F(HostFaults, AFailedWriteRemovesThePartialOutput) {
  // The limit holds for standard error too: at 20 bytes the message is cut.
  for (const rlim_t limit : {rlim_t{20}, rlim_t{100000}}) {
    SCOPED_TRACE(limit);
    const std::string out = Path("cut.wav");
    const ToolRun r = Finish(Start({"decode", Sample(), "-o", out}, -1, [limit] {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit size{limit, limit};
      setrlimit(RLIMIT_FSIZE, &size);
    }));
    EXPECT_TRUE(r.Exited(3)) << r.wstatus << r.err;
    const std::string message =
        "sonolith: cannot write " + out + ": " + std::strerror(EFBIG) + "\n";
    EXPECT_EQ(r.err, message.substr(0, limit));
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// ^C or SIGTERM in the middle of a long decode: the process ends by that
// signal and the partial WAV (written under a name of its own beside the
// output, until it is whole) is gone.
TEST_F(HostFaults, ASignalInADecodeRemovesThePartialOutput) {
  const std::string path = aiff_test::SparseSilence(dir_, "long.aiff", 1u << 30);
  ASSERT_FALSE(path.empty());
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string out = Path("long.wav");
    const pid_t pid = Start({"decode", path, "-o", out, "--chunk", "64"});
    // Once frames have reached the file, it is partial.
    auto partial = [this] {
      for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        if (entry.path().filename().string().rfind(".long.wav.", 0) == 0) return entry.path();
      }
      return std::filesystem::path();
    };
    auto size = [&partial] {
      std::error_code ec;
      const auto bytes = std::filesystem::file_size(partial(), ec);
      return ec ? 0 : bytes;
    };
    for (int k = 0; k < 2000 && size() < 1u << 20; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(size(), 1u << 20) << "the decode never got going";
    kill(pid, signal);
    const ToolRun r = Finish(pid);
    EXPECT_TRUE(r.Signalled(signal)) << r.wstatus << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(partial(), std::filesystem::path());
  }
}

// Little-endian fields of the WAV files decode writes.
uint32_t LE(const std::string& bytes, size_t at, int size) {
  uint32_t v = 0;
  for (int k = size - 1; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(bytes[at + k]);
  return v;
}

// Every channel the plug-in serves is written, past the 1,024 where
// libsndfile's writer stops; past what a WAV frame can hold, decode says why.
TEST_F(HostFaults, DecodeWritesEveryChannel) {
  constexpr uint32_t kFrames = 3;
  for (const int channels : {3000, 16383, 16384}) {
    SCOPED_TRACE(channels);
    // Sample k of the file is the 16-bit value k * 7, which reads as k * 7 / 32768.
    Bytes samples;
    for (uint32_t k = 0; k < kFrames * channels; ++k) {
      const uint16_t v = static_cast<uint16_t>(k * 7);
      samples.push_back(static_cast<uint8_t>(v >> 8));
      samples.push_back(static_cast<uint8_t>(v));
    }
    const std::string path =
        dir_.Write("wide.aiff", aiff_test::SimpleFile(static_cast<int16_t>(channels), 16, 8000,
                                                      samples));
    const std::string out = Path("wide.wav");
    const ToolRun r = Tool({"decode", path, "-o", out});
    if (channels > 16383) {
      EXPECT_TRUE(r.Exited(3)) << r.wstatus << r.err;
      EXPECT_NE(r.err.find("a WAV file holds at most 16383 channels of 32-bit floats"),
                std::string::npos)
          << r.err;
      EXPECT_FALSE(std::filesystem::exists(out));
      continue;
    }
    ASSERT_TRUE(r.Exited(0)) << r.wstatus << r.err;
    const std::string wav = ReadFile(out);
    const size_t fmt = wav.find("fmt "), data = wav.find("data");
    ASSERT_NE(fmt, std::string::npos);
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(LE(wav, fmt + 8, 2), 3u);  // IEEE float
    EXPECT_EQ(LE(wav, fmt + 10, 2), static_cast<uint32_t>(channels));
    EXPECT_EQ(LE(wav, fmt + 20, 2), static_cast<uint32_t>(channels) * 4);
    ASSERT_EQ(LE(wav, data + 4, 4), kFrames * channels * 4);
    ASSERT_EQ(wav.size(), data + 8 + kFrames * channels * 4);
    for (uint32_t k = 0; k < kFrames * channels; ++k) {
      float v;
      std::memcpy(&v, wav.data() + data + 8 + 4 * k, 4);
      ASSERT_EQ(v, static_cast<int16_t>(static_cast<uint16_t>(k * 7)) / 32768.0f) << k;
    }
    std::filesystem::remove(out);
  }
}

// A file that no reader opens says what it looks like, as the checker's
// peers see it; a damaged AIFF does not pass for another format. A long
// file's duration reads as h:mm:ss.mmm beside the seconds.
TEST_F(HostFaults, InfoSaysWhatAFileLooksLike) {
  const std::string wav = Path("decoded.wav");
  ASSERT_TRUE(Tool({"decode", Sample(), "-o", wav}).Exited(0));
  const std::string sample = ReadFile(Sample());
  const struct {
    std::string name;
    std::string bytes;
    std::string looksLike;  // "" for none
  } cases[] = {
      {"empty.aif", "", "empty file"},
      {"notes.aif", "these are notes, not sound\n", "not AIFF (an unknown format)"},
      {"wav.aif", ReadFile(wav), "not AIFF (read as WAV (Microsoft))"},
      {"cut.aif", sample.substr(0, 40), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.Write(c.name, Bytes(c.bytes.begin(), c.bytes.end()));
    ToolRun r = Tool({"info", path});
    EXPECT_TRUE(r.Exited(2)) << r.wstatus << r.err;
    const std::string prefix = "sonolith: " + path + ": ";
    EXPECT_EQ(r.err.rfind(prefix + (c.looksLike.empty() ? "" : c.looksLike + "; ")), 0u) << r.err;
    EXPECT_EQ(r.err.find("not AIFF") == std::string::npos && r.err.find("empty file") ==
                  std::string::npos, c.looksLike.empty()) << r.err;
    r = Tool({"info", "--json", path});
    const std::string field = "\"looksLike\": \"" + c.looksLike + "\"";
    EXPECT_EQ(r.out.find(field) != std::string::npos, !c.looksLike.empty()) << r.out;
  }

  const std::string path = aiff_test::SparseSilence(dir_, "long.aiff", 1u << 30);
  const ToolRun r = Tool({"info", path});
  EXPECT_NE(r.out.find("  frames       1073741824 (24347.887 s, 6:45:47.887)\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
