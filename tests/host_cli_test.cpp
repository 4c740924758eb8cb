// End-to-end tests of the reference host: every case runs the real
// build/sonolith as a child process and checks its output, its exit status and
// the WAV files it writes (read back with libsndfile). Decoded floats are
// compared exactly with what the plug-in delivers to an in-process host and
// with libsndfile's own reading of the source file.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "aiff_writer.h"
#include "gtest/gtest.h"
#include "plugin_client.h"
#include "tool_paths.h"
#include "support/peer_oracle.h"

namespace {

using aiff_test::Bytes;

using tool_paths::EnvOr;
using tool_paths::PluginPath;
using tool_paths::ReadFile;
using tool_paths::SourceDir;
using tool_paths::ToolPath;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// LeakSanitizer, stopping the world at exit while a thread of the process is
// still on its way out, notes "==PID==Unable to get registers from thread
// TID." and checks on. That line is the runtime's, not the tool's, so the
// tests that pin standard error leave it out.
std::string WithoutSanitizerNotices(const std::string& text) {
  static const std::string kNotice = "==Unable to get registers from thread ";
  std::string kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line(text.data() + start, end - start);
    const size_t at = line.find(kNotice);
    const bool notice = line.rfind("==", 0) == 0 && at != std::string_view::npos &&
                        line.find_first_not_of("0123456789", 2) == at;
    if (!notice) kept.append(line);
    start = end;
  }
  return kept;
}

// Starts `program args...` with the environment of this process minus the
// platform settings, plus `env`; stdin is /dev/null, standard output and
// error go to files in dir. Returns its process id.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::string& dir) {
  static const char* kCleared[] = {"KAV_MULTIPLE_SEQUENCES", "QEL_DEBUG_DATABASE",
                                   "QEL_LOCALIZATION",       "QEL_ASSERT_ONCE",
                                   "QEL_PROFILING",          "QEL_ALLOC_LIMIT"};
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    bool cleared = env.count(key) > 0;
    for (const char* c : kCleared) cleared = cleared || key == c;
    if (!cleared) envStrings.push_back(entry);
  }
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string outPath = dir + "/stdout.txt", errPath = dir + "/stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Waits for a program StartProgram started in dir and collects its output.
RunResult FinishProgram(pid_t pid, const std::string& dir) {
  RunResult result;
  int wstatus = 0;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  }
  result.out = ReadFile(dir + "/stdout.txt");
  result.err = WithoutSanitizerNotices(ReadFile(dir + "/stderr.txt"));
  return result;
}

// Runs `program args...` as StartProgram starts it and waits for it.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, const std::string& dir) {
  return FinishProgram(StartProgram(program, args, env, dir), dir);
}

// What libsndfile reads from the WAV files the tool writes and from the AIFF
// sources, as interleaved floats.
using Wav = peer_oracle::SndfileDecode;
using peer_oracle::DecodeWithLibsndfile;

// The plug-in of the in-process reads, loaded and started once for the whole
// test program: unloading it would unload the libraries it brought in
// (FFmpeg's among them), and what they allocated as they loaded would then
// count as leaked under LeakSanitizer.
sonolith_host::Plugin& InProcessPlugin() {
  static sonolith_host::Plugin* const plugin = [] {
    auto* loaded = new sonolith_host::Plugin(PluginPath());
    EXPECT_EQ(loaded->Startup(), 400);
    return loaded;
  }();
  return *plugin;
}

// What the plug-in delivers to an in-process host for frames [start, start +
// count) of every channel, interleaved; one read at a position.
std::vector<float> PluginRead(const std::string& path, int64_t start, uint32_t count) {
  sonolith_host::Plugin& plugin = InProcessPlugin();
  std::vector<float> interleaved;
  {
    sonolith_host::ImportedFile file(plugin, path);
    EXPECT_EQ(file.Open(), 0);
    sonolith_host::ImportedFile::Info info;
    EXPECT_EQ(file.GetInfo(info), 0);
    std::vector<std::vector<float>> planes(info.channels, std::vector<float>(count, -7.0f));
    std::vector<float*> buffers;
    for (auto& p : planes) buffers.push_back(p.data());
    EXPECT_EQ(file.ReadAudio(start, count, buffers.data()), 0);
    for (uint32_t f = 0; f < count; ++f) {
      for (auto& p : planes) interleaved.push_back(p[f]);
    }
  }
  return interleaved;
}

// Index of the first differing float, or -1.
long FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return static_cast<long>(std::min(a.size(), b.size()));
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return static_cast<long>(i);
  }
  return -1;
}

bool HavePython() { return std::system("python3 -c 'import json' >/dev/null 2>&1") == 0; }

class HostCli : public ::testing::Test {
 protected:
  RunResult Tool(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> all{"--plugin", PluginPath()};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(ToolPath(), all, env, dir_.path());
  }

  // Evaluates a Python expression over the JSON text `json` bound to d.
  std::string Json(const std::string& json, const std::string& expression) {
    std::string input = dir_.Write("query.json", Bytes(json.begin(), json.end()));
    std::string script =
        "import json,sys; d=json.load(open(sys.argv[1])); print(" + expression + ")";
    RunResult r = RunProgram("/usr/bin/env", {"python3", "-c", script, input}, {}, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }

  // A well-formed AIFF (or AIFF-C when compression is given) of random samples.
  std::string Fixture(const std::string& name, int16_t channels, int16_t bits, uint32_t frames,
                      const std::string& compression = "", double rate = 44100.0) {
    size_t bytes = static_cast<size_t>(frames) * channels * ((bits + 7) / 8);
    return dir_.Write(
        name, aiff_test::SimpleFile(channels, bits, rate,
                                    aiff_test::RandomBytes(bytes, frames + bits), compression));
  }

  std::string Out(const std::string& name) const { return dir_.path() + "/" + name; }

  std::string SparseSilence(const std::string& name, uint32_t frames) {
    return aiff_test::SparseSilence(dir_, name, frames);
  }

  // True when the plug-in logs its reader trail (the host then shows it).
  bool TrailReported() {
    std::string path = Fixture("trail-probe.aiff", 1, 16, 10);
    RunResult r = Tool({"info", "--json", path});
    return r.status == 0 && r.out.find("\"readers\": {") != std::string::npos;
  }

  aiff_test::TempDir dir_;
};

TEST_F(HostCli, FormatsListsBothTypes) {
  RunResult r = Tool({"formats"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "AIFF  Audio Interchange File Format  (AIFF)  .aif .aiff\n"
            "AIFC  Audio Interchange File Format AIFF-C  (AIFF-C)  .aifc\n");
  EXPECT_EQ(r.err, "");

  if (!HavePython()) GTEST_SKIP() << "python3 is needed to check the JSON";
  r = Tool({"formats", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      Json(r.out,
           "[(e['fileType'], e['code'], e['flags'], e['name'], e['shortName'], e['extensions']) "
           "for e in d]"),
      "[('AIFF', 1095321158, 57348, 'Audio Interchange File Format', 'AIFF', ['aif', 'aiff']), "
      "('AIFC', 1095321155, 57348, 'Audio Interchange File Format AIFF-C', 'AIFF-C', ['aifc'])]");
}

// Translated names reach the output as they are: non-ASCII text, quotes and
// backslashes survive the JSON escaping.
TEST_F(HostCli, FormatsShowTranslatedNames) {
  if (!HavePython()) GTEST_SKIP() << "python3 is needed to check the JSON";
  std::string translations =
      "$$$/Loomwork/Importers/Sonolith/Name=Audio-Austausch \"Dateiformat\" \\ \xc3\xbc\n"
      "$$$/Loomwork/Importers/Sonolith/AIFF-C/ShortName=\xe2\x80\x9c"
      "AIFF-C\xe2\x80\x9d\n";
  std::string file = dir_.Write("de.txt", Bytes(translations.begin(), translations.end()));
  RunResult r = Tool({"formats", "--json"}, {{"QEL_LOCALIZATION", file}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Json(r.out, "ascii([(e['name'], e['shortName']) for e in d])"),
            "[('Audio-Austausch \"Dateiformat\" \\\\ \\xfc', 'AIFF'), "
            "('Audio Interchange File Format AIFF-C', '\\u201cAIFF-C\\u201d')]");
}

TEST_F(HostCli, InfoDescribesFilesInText) {
  struct Case {
    int16_t channels, bits;
    uint32_t frames;
    std::string compression;
    double rate;
    std::string type;
    std::string framesLine;
  };
  const Case cases[] = {
      {2, 16, 22050, "", 44100, "Int16BE (8)", "22050 (0.500 s, 0:00:00.500)"},
      {1, 24, 4800, "NONE", 48000, "Int24BE (9)", "4800 (0.100 s, 0:00:00.100)"},
      {3, 8, 800, "", 8000, "Int8 (1)", "800 (0.100 s, 0:00:00.100)"},
      {1, 32, 0, "", 22050, "Int32BE (10)", "0 (0.000 s, 0:00:00.000)"},
  };
  const std::string readerLine = TrailReported() ? "  reader       legacy\n" : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::string path = Fixture("info.aif", c.channels, c.bits, c.frames, c.compression, c.rate);
    RunResult r = Tool({"info", path});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ostringstream rate;
    rate << c.rate;
    EXPECT_EQ(r.out, path + "\n" + readerLine + "  channels     " + std::to_string(c.channels) +
                         "\n" + "  sample rate  " + rate.str() + " Hz\n" + "  sample type  " +
                         c.type + "\n" + "  frames       " + c.framesLine + "\n" +
                         "  layout       not given (3 Unsupported)\n" +
                         "  description  not given (3 Unsupported)\n");
  }
}

TEST_F(HostCli, InfoJsonCarriesEveryField) {
  if (!HavePython()) GTEST_SKIP() << "python3 is needed to check the JSON";
  std::string a = Fixture("a.aiff", 2, 16, 4410);
  std::string b = Fixture("b.aifc", 1, 24, 960, "NONE", 48000);
  RunResult r = Tool({"info", "--json", a, b});
  ASSERT_EQ(r.status, 0) << r.err;
  // The fields of "info" are indented one level deeper than "info" itself.
  EXPECT_NE(r.out.find("\n    \"info\": {\n      \"index\": 0,\n"), std::string::npos) << r.out;
  EXPECT_NE(
      r.out.find(
          "\n      \"descriptionResult\": {\n        \"code\": 3,\n        \"name\": \"Unsupported\"\n"
          "      }\n    }\n  }"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(Json(r.out,
                 "[(f['streamSplit'], f['info']['result']['code'], f['info']['channels'], "
                 "f['info']['sampleRate'], f['info']['sampleType'], f['info']['frames'], "
                 "f['info']['seconds'], f['info']['layout'], f['info']['layoutResult'], "
                 "f['info']['description']) for f in d]"),
            "[(False, 0, 2, 44100, {'code': 8, 'name': 'Int16BE'}, 4410, 0.1, None, "
            "{'code': 3, 'name': 'Unsupported'}, None), "
            "(False, 0, 1, 48000, {'code': 9, 'name': 'Int24BE'}, 960, 0.02, None, "
            "{'code': 3, 'name': 'Unsupported'}, None)]");
}

// With the second reader in charge the layout and the description are given:
// text as position names, JSON with the labels.
// The reader trail: which reader answered the info request, and what each
// reader tried before it answered. A compressed file in the default
// configuration is turned away by the legacy reader and the file model first,
// as their scopes say, which is no failure.
TEST_F(HostCli, InfoShowsTheReaderTrail) {
  if (!TrailReported()) GTEST_SKIP() << "this plug-in logs no reader trail";
  const std::string pcm = Fixture("pcm.aiff", 2, 16, 100);
  const std::string ulaw = dir_.Write(
      "ulaw.aifc", aiff_test::SimpleFile(1, 16, 8000, aiff_test::RandomBytes(1000), "ulaw", 1000));
  const std::string bad =
      dir_.Write("rate0.aiff", aiff_test::SimpleFile(2, 16, 0.0, aiff_test::RandomBytes(400)));

  RunResult r = Tool({"info", pcm, ulaw});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(pcm + "\n  reader       legacy\n"), std::string::npos) << r.out;
  const size_t at = r.out.find(ulaw + "\n  reader       ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string line = r.out.substr(
      at + ulaw.size() + 1, r.out.find('\n', at + ulaw.size() + 1) - at - ulaw.size() - 1);
  EXPECT_EQ(line, "  reader       bellwort; not read by legacy (\u03bc-law); not read by file-model (\u03bc-law)");

  // Every reader turns the file away: each answer, in order, on standard error.
  r = Tool({"info", bad});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("(readers: none (legacy: "), std::string::npos) << r.err;

  if (!HavePython()) return;
  r = Tool({"info", "--json", pcm, ulaw, bad});
  EXPECT_EQ(Json(r.out, "d[0]['info']['readers']"),
            "{'served': 'legacy', 'result': {'code': 0, 'name': 'Ok'}, "
            "'tried': [{'reader': 'legacy', 'result': {'code': 0, 'name': 'Ok'}, "
            "'outsideScope': False}]}");
  const std::string trail = "d[1]['info']['readers']";
  EXPECT_EQ(Json(r.out, trail + "['tried'][0]"),
            "{'reader': 'legacy', 'result': {'code': 30, 'name': 'UnhandledCompression'}, "
            "'outsideScope': True}");
  EXPECT_EQ(
      Json(r.out, "(" + trail + "['served'] == " + trail + "['tried'][-1]['reader'] != 'legacy', " +
                      trail + "['result']['code'])"),
      "(True, 0)");
  EXPECT_EQ(
      Json(r.out, "(d[2]['readers']['served'], [t['reader'] for t in d[2]['readers']['tried']])"),
      "(None, ['legacy', 'file-model', 'bellwort'])");
}

TEST_F(HostCli, InfoShowsLayoutAndDescriptionOfTheFileModel) {
  std::string path = Fixture("stereo.aiff", 2, 16, 100);
  RunResult r = Tool({"--set", "Sonolith.DisableLegacyAIFFParser=true", "info", path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  layout       L, R\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("description  not given"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("description  refused"), std::string::npos) << r.out;

  if (!HavePython()) GTEST_SKIP() << "python3 is needed to check the JSON";
  r = Tool({"info", "--json", "--set=Sonolith.DisableLegacyAIFFParser=true", path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Json(r.out, "d[0]['info']['layout']"),
            "[{'label': 100, 'name': 'L'}, {'label': 101, 'name': 'R'}]");
  EXPECT_EQ(Json(r.out, "len(d[0]['info']['description']) > 0"), "True");
}

// decode writes every frame the plug-in delivers; the floats equal both an
// in-process read through the plug-in and libsndfile's read of the source.
TEST_F(HostCli, DecodeWritesThePluginsFloats) {
  struct Case {
    int16_t channels, bits;
    uint32_t frames;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      {2, 16, 10000, {}},                  // several default-sized requests and a remainder
      {3, 24, 5000, {"--chunk", "1000"}},  // requests that divide the file evenly
      {1, 8, 37, {"--chunk", "1"}},        // one frame per request
      {6, 32, 4096, {"--chunk=4096"}},     // exactly one request
      {2, 16, 0, {}},                      // no frames: an empty WAV
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bits) + " bits, " +
                 std::to_string(c.frames) + " frames");
    std::string path = Fixture("decode.aiff", c.channels, c.bits, c.frames);
    std::string out = Out("decode.wav");
    std::vector<std::string> args{"decode", path, "-o", out};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = Tool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");  // no progress bar when standard error is not a terminal

    Wav wav;
    ASSERT_TRUE(DecodeWithLibsndfile(out, wav));
    EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(wav.channels, c.channels);
    EXPECT_EQ(wav.rate, 44100);
    EXPECT_EQ(wav.interleaved.size(), static_cast<size_t>(c.frames) * c.channels);
    EXPECT_EQ(FirstDifference(wav.interleaved, PluginRead(path, 0, c.frames)), -1);
    Wav source;
    ASSERT_TRUE(DecodeWithLibsndfile(path, source));
    EXPECT_EQ(FirstDifference(wav.interleaved, source.interleaved), -1);
  }
}

// decode -o - writes the WAV to standard output, its header stating the
// sizes up front: ffmpeg, sox and libsndfile read every frame from a pipe.
TEST_F(HostCli, DecodeToAPipe) {
  const uint32_t frames = 30011;
  const std::string path = Fixture("pipe.aiff", 2, 16, frames);
  const std::vector<float> want = PluginRead(path, 0, frames);
  const std::string tool = "'" + ToolPath() + "' --plugin '" + PluginPath() + "' decode '" +
                           path + "' -o - | ";
  const std::string raw = Out("pipe.f32");
  const std::vector<std::pair<std::string, std::string>> readers = {
      {"ffmpeg", "ffmpeg -v error -y -f wav -i pipe:0 -f f32le -c:a pcm_f32le '" + raw + "'"},
      {"sox", "sox -t wav - -t f32 '" + raw + "'"},
      {"libsndfile", ""},  // read here, from the pipe itself
  };
  for (const auto& [name, reader] : readers) {
    SCOPED_TRACE(name);
    std::filesystem::remove(raw);
    std::vector<float> got;
    if (reader.empty()) {
      FILE* pipe = popen((tool + "cat").c_str(), "r");
      ASSERT_NE(pipe, nullptr);
      SF_INFO info{};
      SNDFILE* wav = sf_open_fd(fileno(pipe), SFM_READ, &info, 0);
      ASSERT_NE(wav, nullptr) << sf_strerror(nullptr);
      EXPECT_EQ(info.channels, 2);
      std::vector<float> block(4096 * 2);
      for (sf_count_t n; (n = sf_readf_float(wav, block.data(), 4096)) > 0;)
        got.insert(got.end(), block.begin(), block.begin() + n * 2);
      sf_close(wav);
      EXPECT_EQ(pclose(pipe), 0);
    } else {
      RunResult r = RunProgram("/bin/sh", {"-c", tool + reader}, {}, dir_.path());
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string bytes = ReadFile(raw);
      got.resize(bytes.size() / sizeof(float));
      std::memcpy(got.data(), bytes.data(), got.size() * sizeof(float));
    }
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(FirstDifference(got, want), -1);
  }
}

// decode killed while it writes (SIGKILL, as an OOM kill or a power cut
// would end it) leaves the output path as it was: the WAV is written under
// another name and renamed once whole.
TEST_F(HostCli, DecodeKilledLeavesTheOutputAsItWas) {
  const std::string path = Fixture("long.aiff", 1, 16, 3000000);
  const std::string out = dir_.Write("kept.wav", Bytes{'o', 'l', 'd'});
  const pid_t pid = StartProgram(
      ToolPath(), {"--plugin", PluginPath(), "decode", path, "-o", out, "--chunk", "1"}, {},
      dir_.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, SIGKILL);
  FinishProgram(pid, dir_.path());
  EXPECT_EQ(ReadFile(out), "old");
  // Left to run, it replaces it whole.
  RunResult r = Tool({"decode", path, "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  Wav wav;
  ASSERT_TRUE(DecodeWithLibsndfile(out, wav));
  EXPECT_EQ(wav.interleaved.size(), 3000000u);
}

// Past 4 GiB of sound data a WAV file's 32-bit sizes would wrap, and readers
// would see a fraction of it: decode writes RF64 instead, which libsndfile
// reads back whole. The source is a sparse 8-bit mono AIFF of silence, just
// long enough that its floats pass the limit; the output is real bytes, so
// this case is one of the slow ones.
TEST_F(HostCli, DecodePastTheWavLimitWritesRf64) {
#if defined(__SANITIZE_THREAD__)
  // One thread decoding 4 GiB: ThreadSanitizer finds nothing here and takes minutes.
  GTEST_SKIP() << "not run under ThreadSanitizer";
#endif
  constexpr uint32_t kFrames = (1u << 30) + 4096;  // 4 GiB and 16 KiB of 32-bit floats
  const std::string path = SparseSilence("long.aiff", kFrames);
  ASSERT_FALSE(path.empty());

  const std::string out = Out("long.wav");
  RunResult r = Tool({"decode", path, "-o", out, "--chunk", "1048576"});
  ASSERT_EQ(r.status, 0) << r.err;
  SF_INFO info{};
  SNDFILE* wav = sf_open(out.c_str(), SFM_READ, &info);
  ASSERT_NE(wav, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.format, SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
  EXPECT_EQ(info.frames, kFrames);
  // The last frames, past the 4 GiB that a WAV could address, read as the silence they are.
  float tail[64];
  std::fill(std::begin(tail), std::end(tail), 1.0f);
  ASSERT_EQ(sf_seek(wav, kFrames - 64, SEEK_SET), kFrames - 64);
  EXPECT_EQ(sf_readf_float(wav, tail, 64), 64);
  EXPECT_TRUE(std::all_of(std::begin(tail), std::end(tail), [](float v) { return v == 0.0f; }));
  EXPECT_EQ(sf_readf_float(wav, tail, 64), 0);
  sf_close(wav);
  std::filesystem::remove(out);
}

// --start and --frames read a range with reads at a position; a range that
// runs past the end is cut there, with a note.
TEST_F(HostCli, DecodeRange) {
  const uint32_t frames = 9000;
  std::string path = Fixture("range.aiff", 2, 16, frames);
  Wav source;
  ASSERT_TRUE(DecodeWithLibsndfile(path, source));
  auto slice = [&](int64_t start, int64_t count) {
    std::vector<float> out;
    for (int64_t f = start; f < start + count; ++f) {
      for (int c = 0; c < 2; ++c) {
        out.push_back(source.interleaved[static_cast<size_t>(f) * 2 + c]);
      }
    }
    return out;
  };
  struct Case {
    std::vector<std::string> args;
    int64_t start, count;
    bool cut;
  };
  const Case cases[] = {
      {{"--start", "1234", "--frames", "3000"}, 1234, 3000, false},
      {{"--start", "5000"}, 5000, 4000, false},
      {{"--frames", "4097", "--chunk", "4096"}, 0, 4097, false},
      {{"--start", "8990", "--frames", "10", "--chunk", "3"}, 8990, 10, false},
      {{"--start", "17", "--frames", "0"}, 17, 0, false},
      {{"--start", "9000"}, 9000, 0, false},
      {{"--start", "8990", "--frames", "50", "--chunk", "7"}, 8990, 10, true},
      {{"--start", "9000", "--frames", "3"}, 9000, 0, true},
      {{"--start", "20000"}, 20000, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::string out = Out("range.wav");
    std::vector<std::string> args{"decode", path, "-o", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Tool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("the file ends at frame 9000") != std::string::npos, c.cut) << r.err;
    Wav wav;
    ASSERT_TRUE(DecodeWithLibsndfile(out, wav));
    EXPECT_EQ(FirstDifference(wav.interleaved, slice(c.start, c.count)), -1);
  }
}

TEST_F(HostCli, UsageErrorsExitWithOne) {
  std::string path = Fixture("u.aiff", 1, 16, 10);
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"play", path},
      {"formats", path},
      {"info"},
      {"decode", path},
      {"decode", "-o", Out("x.wav")},
      {"decode", path, path, "-o", Out("x.wav")},
      {"decode", path, "-o", path},  // would overwrite its own input
      {"decode", path, "-o", Out("x.wav"), "--chunk", "0"},
      {"decode", path, "-o", Out("x.wav"), "--chunk", "12x"},
      {"decode", path, "-o", Out("x.wav"), "--chunk", "99999999"},
      {"decode", path, "-o", Out("x.wav"), "--start", "-1"},
      // Past the range of the number's type: refused, not wrapped.
      {"decode", path, "-o", Out("x.wav"), "--start", "99999999999999999999"},
      {"decode", path, "-o", Out("x.wav"), "--frames", "18446744073709551617"},
      {"decode", path, "-o", Out("x.wav"), "--chunk", "4294967297"},
      {"check", path, "--timeout", "99999999999999999999"},
      {"decode", path, "-o", Out("x.wav"), "--frames"},
      {"decode", path, "-o", Out("x.wav"), "--json"},
      {"info", path, "--chunk", "10"},
      {"info", path, "--set", "novalue"},
      {"info", path, "--set", "=true"},
      {"info", path, "--set",
       "Sonolith.DisableLegacyAIFFParser=yes"},  // the plug-in's keys are true or false
      {"--set", "Sonolith.DisableQELAudioFile=true ", "info", path},
      {"help", "play"},
      {"info", path, "--bogus"},
      {"info", path, "--json=yes"},
      {"check"},
      {"check", path, "--readers", "default,legacy"},
      {"check", path, "--jobs", "0"},
      {"check", path, "--timeout", "-1"},
      {"info", path, "--timeout", "5"},
      {"check", path, "--mono-streams"},
      {"info", path, "--workers", "2"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    RunResult r = Tool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("sonolith: "), std::string::npos);
    EXPECT_NE(r.err.find("--help"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(Out("x.wav")));
  EXPECT_EQ(ReadFile(path).size(), aiff_test::SimpleFile(1, 16, 44100, Bytes(20)).size());

  RunResult help = Tool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: sonolith"), std::string::npos);
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
  EXPECT_EQ(Tool({"help"}).out, help.out);

  // A key the plug-in does not read is set all the same, with a warning.
  RunResult r = Tool({"--set", "Bogus.Key=1", "info", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.rfind("sonolith: warning: --set Bogus.Key: the plug-in reads no such key", 0), 0u)
      << r.err;
}

// --version names the tool's and the plug-in's versions; every command has
// its own help, as `help COMMAND` and as `COMMAND --help`.
TEST_F(HostCli, VersionAndPerCommandHelp) {
  RunResult r = Tool({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "sonolith 0.1.0\nplug-in " + PluginPath() + " 0.1.0\n");
  for (const std::string command : {"formats", "info", "decode", "check"}) {
    SCOPED_TRACE(command);
    RunResult help = Tool({"help", command});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: sonolith " + command + " [OPTIONS]"), std::string::npos)
        << help.out;
    EXPECT_EQ(help.out.find("Commands:"), std::string::npos)
        << "the tool's text, not the command's";
    RunResult own = Tool({command, "--help"});
    EXPECT_EQ(own.status, 0);
    EXPECT_EQ(own.out, help.out);
  }
  EXPECT_NE(Tool({"check", "--help"}).out.find("--readers LIST"), std::string::npos);
  EXPECT_NE(Tool({"decode", "--help"}).out.find("-o,--output OUT.wav"), std::string::npos);
}

// A file the readers refuse: the request, the code and its name on standard
// error, exit status 2, and no output file left behind.
TEST_F(HostCli, RefusedFilesExitWithTwo) {
  std::string good = Fixture("good.aiff", 2, 16, 10);
  std::string notAiff = dir_.Write("text.aiff", Bytes(100, 'x'));

  // Every reader refuses it; the last one's answer is the answer.
  RunResult r = Tool({"info", notAiff});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(notAiff + ": not AIFF (an unknown format); info: "), std::string::npos)
      << r.err;

  // The other files are still described.
  r = Tool({"info", good, notAiff});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out.rfind(good + "\n", 0), 0u) << r.out;

  r = Tool({"decode", notAiff, "-o", Out("refused.wav")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(notAiff + ": info: "), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(Out("refused.wav")));
}

// A path that is not there, a folder or a FIFO is no file for the plug-in to
// refuse: info and decode name the path and exit with 3 (the environment),
// at once, without blocking on the FIFO; info still describes the others.
TEST_F(HostCli, PathsThatAreNoFilesExitWithThree) {
  const std::string good = Fixture("good.aiff", 2, 16, 10);
  const std::string fifo = Out("pipe.aiff");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directories(Out("folder.aiff"));
  const struct {
    std::string path;
    std::string why;
  } cases[] = {
      {Out("missing.aiff"), "No such file or directory"},
      {Out("folder.aiff"), "not a regular file (folder)"},
      {fifo, "not a regular file (FIFO)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string message = "sonolith: " + c.path + ": " + c.why + "\n";
    RunResult r = Tool({"info", c.path});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, message);
    // Whichever reader would have served it.
    r = Tool({"--set", "Sonolith.DisableLegacyAIFFParser=true", "info", good, c.path});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out.rfind(good + "\n", 0), 0u) << r.out;
    EXPECT_EQ(r.err, message);
    r = Tool({"decode", c.path, "-o", Out("x.wav")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, message);
    EXPECT_FALSE(std::filesystem::exists(Out("x.wav")));
  }
}

// A read that fails (the file lost its sound data after it was opened) ends
// decode with the read's code, and the partial WAV is removed.
TEST_F(HostCli, FailedReadRemovesThePartialOutput) {
  // The test plug-in cuts a "shrink" file to its header before the first read
  // reaches the real plug-in, whose default reader then refuses to read a
  // file changed since it was opened (-ESTALE).
  std::string path = dir_.Write(
      "shrink.aiff", aiff_test::SimpleFile(2, 16, 44100, aiff_test::RandomBytes(4 * 50000)));
  std::string out = Out("shrink.wav");
  RunResult r =
      RunProgram(ToolPath(),
                 {"--plugin", EnvOr("SONOLITH_BUILD_DIR", ".") + "/libsonolith_crash_probe.so",
                  "decode", path, "-o", out},
                 {}, dir_.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(": read of "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": -116 (no name)"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(HostCli, PluginThatCannotBeLoadedExitsWithThree) {
  RunResult r = RunProgram(ToolPath(), {"--plugin", Out("nothing.so"), "formats"}, {}, dir_.path());
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("cannot load plug-in"), std::string::npos) << r.err;
}

// A file of more than two channels offered as single-channel streams: every
// stream is described (18, then 19 for the last) and decoded into one channel
// of the WAV, which equals the unsplit decode.
TEST_F(HostCli, StreamSplitIsDescribedAndDecoded) {
  std::string path = Fixture("six.aiff", 6, 16, 5000);
  RunResult whole = Tool({"decode", path, "-o", Out("whole.wav"), "--chunk", "999"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  Wav wholeWav;
  ASSERT_TRUE(DecodeWithLibsndfile(Out("whole.wav"), wholeWav));
  ASSERT_EQ(wholeWav.channels, 6);

  const std::map<std::string, std::string> envSplit{{"KAV_MULTIPLE_SEQUENCES", "true"}};
  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  } modes[] = {{{}, envSplit}, {{"--mono-streams"}, {}}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.args.empty() ? "environment" : "--mono-streams");
    std::vector<std::string> info = mode.args;
    info.insert(info.end(), {"info", path});
    RunResult r = Tool(info, mode.env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("offered as 6 single-channel streams"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stream 4 (18 MoreStreams)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stream 5 (19 LastStream)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("stream 6"), std::string::npos) << r.out;

    std::vector<std::string> decode = mode.args;
    decode.insert(decode.end(), {"decode", path, "-o", Out("split.wav"), "--chunk", "1024"});
    r = Tool(decode, mode.env);
    ASSERT_EQ(r.status, 0) << r.err;
    Wav split;
    ASSERT_TRUE(DecodeWithLibsndfile(Out("split.wav"), split));
    EXPECT_EQ(split.channels, 6);
    EXPECT_EQ(FirstDifference(split.interleaved, wholeWav.interleaved), -1);
  }

  if (!HavePython()) GTEST_SKIP() << "python3 is needed to check the JSON";
  RunResult r = Tool({"info", "--json", path}, envSplit);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      Json(r.out,
           "(d[0]['streamSplit'], [(s['index'], s['result']['code'], s['channels'], s['frames']) "
           "for s in d[0]['streams']])"),
      "(True, [(0, 18, 1, 5000), (1, 18, 1, 5000), (2, 18, 1, 5000), (3, 18, 1, 5000), "
      "(4, 18, 1, 5000), (5, 19, 1, 5000)])");

  // Two channels are never split.
  std::string stereo = Fixture("two.aiff", 2, 16, 100);
  r = Tool({"info", stereo}, envSplit);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("streams"), std::string::npos) << r.out;
}

bool HaveFfmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

// Files that the in-process readers refuse reach the platform decoder with the
// default keys; with both keys every file goes to it. Either way the WAV holds
// exactly what the ffmpeg command decodes to 32-bit float.
TEST_F(HostCli, DecodeThroughTheFallbackChainAndThePlatformDecoder) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "the ffmpeg command is the oracle here";
  const std::string both = "--set=Sonolith.DisableQELAudioFile=true";
  const std::string noLegacy = "--set=Sonolith.DisableLegacyAIFFParser=true";
  struct Case {
    std::string codec;  // ffmpeg encoder
    std::string name;
    bool bothKeys;
  };
  const Case cases[] = {
      {"adpcm_ima_qt", "ima4.aifc", false}, {"pcm_mulaw", "ulaw.aifc", false},
      {"pcm_alaw", "alaw.aifc", false},     {"pcm_f64be", "fl64.aifc", false},
      {"pcm_s16be", "pcm16.aiff", true},    {"adpcm_ima_qt", "ima4-both.aifc", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.bothKeys ? " with both keys" : " with the default keys"));
    std::string path = Out(c.name);
    std::string make =
        "ffmpeg -v error -y -f lavfi -i 'sine=f=450:d=0.4:sample_rate=22050' -ac 2 -c:a " +
        c.codec + " -f aiff '" + path + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::string expected = Out("expected.wav");
    std::string oracle =
        "ffmpeg -v error -y -i '" + path + "' -c:a pcm_f32le -f wav '" + expected + "'";
    ASSERT_EQ(std::system(oracle.c_str()), 0);
    Wav want;
    ASSERT_TRUE(DecodeWithLibsndfile(expected, want));

    std::vector<std::string> args;
    if (c.bothKeys) args = {both, noLegacy};
    args.insert(args.end(), {"decode", path, "-o", Out("chain.wav"), "--chunk", "1000"});
    RunResult r = Tool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    Wav got;
    ASSERT_TRUE(DecodeWithLibsndfile(Out("chain.wav"), got));
    EXPECT_EQ(got.channels, 2);
    EXPECT_EQ(got.rate, 22050);
    EXPECT_EQ(FirstDifference(got.interleaved, want.interleaved), -1);

    args.resize(c.bothKeys ? 2 : 0);
    args.insert(args.end(), {"info", path});
    r = Tool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  frames       " + std::to_string(want.interleaved.size() / 2) + " "),
              std::string::npos)
        << r.out;
  }
}

// Every bundled sample imports and decodes exactly as libsndfile reads it.
TEST_F(HostCli, BundledSamplesImport) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SourceDir() + "/samples")) {
    std::string path = entry.path().string();
    SCOPED_TRACE(path);
    ++seen;
    EXPECT_LT(entry.file_size(), 200u * 1024u);
    RunResult r = Tool({"info", path});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = Out("sample.wav");
    r = Tool({"decode", path, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    Wav wav, source;
    ASSERT_TRUE(DecodeWithLibsndfile(out, wav));
    ASSERT_TRUE(DecodeWithLibsndfile(path, source));
    EXPECT_EQ(wav.channels, source.channels);
    EXPECT_EQ(wav.rate, source.rate);
    EXPECT_EQ(FirstDifference(wav.interleaved, source.interleaved), -1);
  }
  EXPECT_GE(seen, 2);
}

// ---------------------------------------------------------------- check

// Splits text into lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The line of the check report that starts with a status and names path:
// the status, padded to 9 columns or followed by one space, then the path.
std::string ReportLine(const std::string& out, const std::string& path) {
  for (const std::string& line : Lines(out)) {
    const size_t at = line.find(path + "  (");
    if (at == std::string::npos || at == 0 || line[at - 1] != ' ') continue;
    const size_t word = line.find_last_not_of(' ', at - 1);
    if (word != std::string::npos && (at == 9 || at == word + 2)) return line;
  }
  return "";
}

// The check's closing table: its row of counts, one number per column (files,
// agree, differ, disputed, refused, no peer, not served, crashed, timed out,
// not checked, skipped).
std::vector<long> SummaryRow(const std::string& out) {
  std::vector<std::string> lines = Lines(out);
  std::vector<long> row;
  for (size_t k = 0; k + 1 < lines.size(); ++k) {
    if (lines[k].rfind("   files    agree", 0) != 0) continue;
    std::istringstream in(lines[k + 1]);
    for (long v; in >> v;) row.push_back(v);
  }
  return row;
}

// A folder holding a file of each kind: three that agree (in a subfolder too,
// several blocks long, and one of no frames), one the plug-in turns away (rate 0) while libsndfile
// reads it, one whose FORM ends halfway through the sound data (the plug-in's
// readers end the data there, the peers read the whole sound chunk), a corrupt one, a WAV file under an AIFF name and a text file that is
// not checked.
TEST_F(HostCli, CheckSortsEveryFileOfAFolder) {
  const std::string tree = Out("tree");
  std::filesystem::create_directories(tree + "/sub");
  const std::string agree = Fixture("tree/agree.aiff", 2, 16, 10000);
  const std::string agree24 = Fixture("tree/sub/agree24.aiff", 1, 24, 3000);
  const std::string empty = Fixture("tree/sub/empty.aiff", 1, 32, 0);  // no frames at all
  const std::string refused = dir_.Write(
      "tree/rate0.aiff", aiff_test::SimpleFile(2, 16, 0.0, aiff_test::RandomBytes(4000)));
  Bytes halfForm = aiff_test::SimpleFile(2, 16, 44100, aiff_test::RandomBytes(4000));
  const uint32_t formSize = 4 + 26 + 16 + 2000;  // the FORM ends after 500 of the 1000 frames
  for (int i = 0; i < 4; ++i) halfForm[4 + i] = static_cast<uint8_t>(formSize >> (24 - 8 * i));
  const std::string fewer = dir_.Write("tree/fewer.aiff", halfForm);
  const std::string corrupt = dir_.Write("tree/corrupt.aif", Bytes(100, 'x'));
  // A WAV file under an AIFF name: the peers read it, but not as AIFF.
  const std::string wav = Out("tree/wav.aif");
  {
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(wav.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    const short samples[100] = {1, 2, 3};
    sf_write_short(f, samples, 100);
    sf_close(f);
  }
  dir_.Write("tree/notes.txt", Bytes(10, 'y'));

  RunResult r = Tool({"check", tree});
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(SummaryRow(r.out), (std::vector<long>{7, 3, 1, 0, 1, 2, 0, 0, 0, 0, 1})) << r.out;
  EXPECT_EQ(
      ReportLine(r.out, agree),
      "agree    " + agree + "  (NONE; frames: plug-in 10000, libsndfile 10000, FFmpeg 10000)");
  EXPECT_EQ(ReportLine(r.out, agree24).rfind("agree    ", 0), 0u) << r.out;
  EXPECT_EQ(ReportLine(r.out, empty),
            "agree    " + empty + "  (NONE; frames: plug-in 0, libsndfile 0, FFmpeg 0)");
  EXPECT_EQ(ReportLine(r.out, fewer),
            "differ   " + fewer + "  (NONE; frames: plug-in 500, libsndfile 1000, FFmpeg 1000)");
  EXPECT_NE(r.out.find("         default: frames: plug-in 500, libsndfile 1000, FFmpeg 1000\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ReportLine(r.out, refused).rfind("refused  ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("         default: refused, info: 2 BadFile\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReportLine(r.out, corrupt)
                .rfind("no peer  " + corrupt + "  (?; default info: 2 BadFile; file-model ", 0),
            0u)
      << r.out;
  EXPECT_EQ(ReportLine(r.out, wav).rfind("no peer  ", 0), 0u) << r.out;
  EXPECT_NE(ReportLine(r.out, wav).find("libsndfile: not AIFF (read as WAV"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("notes.txt"), std::string::npos);
  EXPECT_NE(r.out.find("\nnote: entries skipped under the folders: 1 (--verbose lists them)\n"),
            std::string::npos);
  // Files are reported in name order, whatever order the workers finish in.
  EXPECT_LT(r.out.find(corrupt), r.out.find(fewer));
  EXPECT_LT(r.out.find(agree), r.out.find(agree24));

  // A folder without AIFF files: nothing to check, which is named and fails
  // the run, as a path that is not there does.
  std::filesystem::create_directories(Out("tree/none"));
  r = Tool({"check", Out("tree/none")});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(SummaryRow(r.out), (std::vector<long>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << r.out;
  EXPECT_EQ(r.err, "sonolith: " + Out("tree/none") + ": no AIFF or AIFF-C file under it\n");

  // Paths that are not there, or not files: named at once, the other files
  // are checked all the same, and the run fails with exit status 3 at the end.
  for (const std::string& path : {Out("tree/missing.aiff"), std::string("/dev/zero")}) {
    r = Tool({"check", path, agree});
    EXPECT_EQ(r.status, 3) << path;
    EXPECT_EQ(SummaryRow(r.out), (std::vector<long>{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << r.out;
    EXPECT_EQ(r.err.rfind("sonolith: " + path + ": ", 0), 0u) << r.err;
    // A disagreement outranks it.
    r = Tool({"check", path, fewer});
    EXPECT_EQ(r.status, 4) << path;
  }

  // The files that agree alone: exit status 0; --quiet leaves just the summary.
  r = Tool({"check", agree, tree + "/sub"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(SummaryRow(r.out), (std::vector<long>{3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << r.out;
  r = Tool({"check", "--quiet", agree, tree + "/sub"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind("\n   files    agree", 0), 0u) << r.out;

  if (!HavePython()) GTEST_SKIP() << "python3 is needed to check the JSON";
  r = Tool({"check", "--json", tree});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(
      Json(r.out, "d['summary']"),
      "{'files': 7, 'checked': 7, 'agree': 3, 'differ': 1, 'disputed': 0, 'refused': 1, 'noPeer': 2, "
      "'notServed': 0, 'crashed': 0, 'timedOut': 0, 'notChecked': 0, 'skipped': 1, 'unreadable': 0, "
      "'withoutAiff': 0, 'unexplainedWorkerDeaths': [], 'interruptedBy': None, 'notRun': 0, "
      "'baseline': None, 'exit': 4, 'failing': [{'file': '" +
          tree + "/fewer.aiff', 'status': 'differ'}, {'file': '" + tree +
          "/rate0.aiff', 'status': 'refused'}]}");
  EXPECT_EQ(
      Json(
          r.out,
          "(d['configurations'], d['skipped'], sorted(d['sonolith']), sorted(d['sonolith']['plugin']))"),
      "(['default', 'file-model', 'decoder'], [{'path': '" + tree +
          "/notes.txt', 'reason': 'no AIFF name or "
          "header'}], ['plugin', 'version'], ['path', 'version'])");
  // Every record says why, in words.
  EXPECT_EQ(
      Json(r.out, "[f['reason'] for f in d['files'] if f['status'] in ('differ', 'refused')]"),
      "['default: frames: plug-in 500, libsndfile 1000, FFmpeg 1000', "
      "'default: refused, info: 2 BadFile, while a peer reads it']");
  EXPECT_EQ(Json(r.out, "all(f['reason'] for f in d['files'])"), "True");

  EXPECT_EQ(
      Json(r.out, "[(f['file'].split('/')[-1], f['status']) for f in d['files']]"),
      "[('agree.aiff', 'agree'), ('corrupt.aif', 'no peer'), ('fewer.aiff', 'differ'), "
      "('rate0.aiff', 'refused'), ('agree24.aiff', 'agree'), ('empty.aiff', 'agree'), ('wav.aif', 'no peer')]");
  EXPECT_EQ(
      Json(r.out,
           "[(c['name'], c['frames'], c['agrees'], c['peers']['libsndfile']['agrees']) "
           "for c in d['files'][2]['configurations']]"),
      "[('default', 500, False, False), ('file-model', 500, False, False), ('decoder', 500, False, False)]");
  EXPECT_EQ(
      Json(r.out, "[(p['frames'], p['reportedFrames']) for p in d['files'][2]['peers'].values()]"),
      "[(1000, 1000), (1000, 1000)]");
  EXPECT_EQ(
      Json(r.out, "[(c['name'], c['info']) for c in d['files'][3]['configurations']]"),
      "[('default', {'code': 2, 'name': 'BadFile'}), ('file-model', {'code': 2, 'name': 'BadFile'}), "
      "('decoder', None)]");
  EXPECT_EQ(Json(r.out, "d['files'][3]['configurations'][2]['open']"),
            "{'code': 2, 'name': 'BadFile'}");
}

// The report does not depend on how the files are shared out: files that
// the peers turn away for different reasons, checked on one thread and on
// many, give the same text, reason for reason.
TEST_F(HostCli, CheckReportsTheSameOnOneThreadAndOnMany) {
  const std::string tree = Out("mixed");
  std::filesystem::create_directories(tree);
  for (int k = 0; k < 24; ++k) {
    const std::string name = "mixed/" + std::to_string(100 + k) + ".aiff";
    if (k % 3 == 0) dir_.Write(name, Bytes(64, 'x'));  // not recognised
    if (k % 3 == 1) dir_.Write(name, aiff_test::SimpleFile(0, 16, 8000, Bytes(64)));  // no channels
    if (k % 3 == 2) Fixture(name, 1, 16, 100 + k);
  }
  const RunResult one = Tool({"check", "--jobs", "1", "--workers", "1", tree});
  const RunResult many = Tool({"check", "--jobs", "8", "--workers", "2", tree});
  EXPECT_EQ(one.status, many.status);
  EXPECT_EQ(one.out, many.out);
}

// A plug-in that delivers one wrong sample: the first differing frame and
// channel, with the plug-in's value and both peers'.
TEST_F(HostCli, CheckNamesTheFirstDifferingSample) {
  const std::string path = Fixture("skew.aiff", 2, 16, 8000);
  Wav source;
  ASSERT_TRUE(DecodeWithLibsndfile(path, source));
  const float peer = source.interleaved[5000 * 2 + 1];
  char expected[160];
  std::snprintf(expected, sizeof expected,
                "frame 5000 channel 1: plug-in %.9g, libsndfile %.9g, FFmpeg %.9g\n",
                static_cast<double>(peer + 0.5f), static_cast<double>(peer),
                static_cast<double>(peer));
  RunResult r =
      RunProgram(ToolPath(),
                 {"--plugin", EnvOr("SONOLITH_BUILD_DIR", ".") + "/libsonolith_crash_probe.so",
                  "check", "--readers", "decoder", path},
                 {}, dir_.path());
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.out.find("differ   " + path +
                       "  (NONE; frames: plug-in 8000, libsndfile 8000, FFmpeg 8000)\n"
                       "         decoder: " +
                       expected),
            std::string::npos)
      << r.out;
}

// A file that kills the plug-in ends its worker, not the run: it is named as
// crashed and every other file is still checked, however the files are shared
// out between worker processes and their threads.
TEST_F(HostCli, CheckOutlivesAPluginThatCrashes) {
  const std::string tree = Out("faulty");
  std::filesystem::create_directories(tree);
  for (int k = 0; k < 6; ++k) Fixture("faulty/ok" + std::to_string(k) + ".aiff", 1, 16, 300 + k);
  const std::string crash = Fixture("faulty/crash.aiff", 1, 16, 300);
  const std::string probe = EnvOr("SONOLITH_BUILD_DIR", ".") + "/libsonolith_crash_probe.so";
  for (const auto& [jobs, workers] : {std::pair{"1", "1"}, {"4", "1"}, {"6", "2"}}) {
    SCOPED_TRACE(std::string("jobs ") + jobs + ", workers " + workers);
    RunResult r = RunProgram(
        ToolPath(), {"--plugin", probe, "check", "--jobs", jobs, "--workers", workers, tree}, {},
        dir_.path());
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(SummaryRow(r.out), (std::vector<long>{7, 6, 0, 0, 0, 0, 0, 1, 0, 0, 0})) << r.out;
    EXPECT_EQ(
        ReportLine(r.out, crash).rfind("crashed  " + crash + "  (the worker checking it died", 0),
        0u)
        << r.out;
  }
  // A file that never returns is stopped after the timeout and named; the
  // worker's other files are checked all the same.
  const std::string hang = Fixture("faulty/hang.aiff", 1, 16, 300);
  RunResult r = RunProgram(
      ToolPath(),
      {"--plugin", probe, "check", "--jobs", "3", "--workers", "1", "--timeout", "1", tree}, {},
      dir_.path());
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_EQ(SummaryRow(r.out), (std::vector<long>{8, 6, 0, 0, 0, 0, 0, 1, 1, 0, 0})) << r.out;
  EXPECT_EQ(ReportLine(r.out, hang),
            "timed out " + hang + "  (still running after 1 s (0:00:01.000): its worker was stopped)")
      << r.out;

  // A worker that dies once its files are done (here at the plug-in's
  // shut-down) is no file's fault, but the run says so and fails.
  r = RunProgram(
      ToolPath(),
      {"--plugin", probe, "check", "--workers", "1", tree + "/ok0.aiff", tree + "/ok1.aiff"},
      {{"SONOLITH_PROBE_CRASH_AT_SHUTDOWN", "1"}}, dir_.path());
  EXPECT_EQ(r.status, 5) << r.err;
  // (Under AddressSanitizer the fault ends the worker with an exit status, not the signal.)
  const std::string note = r.out.substr(std::min(r.out.find("note: a worker "), r.out.size()));
  EXPECT_NE(note.find(" after every file it held was checked\n"), std::string::npos) << r.out;
  EXPECT_EQ(SummaryRow(r.out), (std::vector<long>{2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << r.out;

  // A plug-in that refuses to start: no file is checked or blamed; exit status 2.
  for (const char* format : {"--quiet", "--json"}) {
    r = RunProgram(ToolPath(), {"--plugin", probe, "check", format, tree},
                   {{"SONOLITH_PROBE_REFUSE_STARTUP", "1"}}, dir_.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "sonolith: start-up: 2 BadFile\n");
  }

  if (!HavePython()) return;
  r = RunProgram(ToolPath(), {"--plugin", probe, "check", "--json", crash}, {}, dir_.path());
  EXPECT_EQ(Json(r.out, "(d['files'][0]['status'], sorted(d['files'][0]['crash']))"),
            "('crashed', ['exitStatus', 'signal', 'timedOutAfter'])");
}

// The verdict follows what a host gets in the default configuration: PCM,
// μ-law and A-law files that it serves agree and the run passes, although the
// file-model configuration turns the compressed ones away, as its scope says.
TEST_F(HostCli, CheckPassesCompressedFilesTheDefaultConfigurationServes) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "the ffmpeg command is needed";
  const std::string tree = Out("lib");
  std::filesystem::create_directories(tree);
  const std::string source = Fixture("lib/pcm.aiff", 1, 16, 7584, "", 8000);
  Fixture("lib/pcm24.aiff", 2, 24, 3000);
  for (const char* codec : {"pcm_mulaw", "pcm_alaw"}) {
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + source +
                                " -c:a " + codec + " -f aiff " + tree + "/voice-" + codec + ".aifc";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  RunResult r = Tool({"check", tree});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(SummaryRow(r.out), (std::vector<long>{4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << r.out;
  EXPECT_EQ(ReportLine(r.out, tree + "/voice-pcm_mulaw.aifc"),
            "agree    " + tree +
                "/voice-pcm_mulaw.aifc  (ulaw; frames: plug-in 7584, libsndfile 7584, FFmpeg 7584; "
                "not served by file-model)");
  EXPECT_EQ(ReportLine(r.out, tree + "/voice-pcm_alaw.aifc").rfind("agree    ", 0), 0u) << r.out;
  if (!HavePython()) return;
  r = Tool({"check", "--json", tree + "/voice-pcm_alaw.aifc"});
  EXPECT_EQ(Json(r.out, "[(c['name'], c['outcome']) for c in d['files'][0]['configurations']]"),
            "[('default', 'agrees'), ('file-model', 'not served'), ('decoder', 'agrees')]");
  EXPECT_EQ(
      Json(r.out, "d['files'][0]['configurations'][1]['reason']"),
      "not served by file-model (open: 8 BadCompression): compressed AIFF-C is outside its scope");
  // Where the file model is all that is asked for, it is "not served", which fails nothing.
  r = Tool({"check", "--readers", "file-model", tree});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(SummaryRow(r.out), (std::vector<long>{4, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0})) << r.out;
}

// One file that some configuration decodes otherwise than the peers fails
// the run, and its record says where; a difference outranks a configuration
// that does not serve the file.
TEST_F(HostCli, CheckFailsOnOneDifferingFileAndSaysWhy) {
  const std::string tree = Out("one-off");
  std::filesystem::create_directories(tree);
  Fixture("one-off/ok.aiff", 2, 16, 6000);
  const std::string skew =
      dir_.Write("one-off/skew.aifc",
                 aiff_test::SimpleFile(2, 16, 8000, aiff_test::RandomBytes(6000 * 2), "ulaw"));
  const std::string probe = EnvOr("SONOLITH_BUILD_DIR", ".") + "/libsonolith_crash_probe.so";
  RunResult r = RunProgram(ToolPath(), {"--plugin", probe, "check", tree}, {}, dir_.path());
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_EQ(SummaryRow(r.out), (std::vector<long>{2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0})) << r.out;
  EXPECT_EQ(
      ReportLine(r.out, skew).rfind("differ   " + skew + "  (ulaw; frames: plug-in 6000, ", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("\n         default: frame 5000 channel 1: plug-in "), std::string::npos)
      << r.out;
  if (!HavePython()) return;
  r = RunProgram(ToolPath(), {"--plugin", probe, "check", "--json", skew}, {}, dir_.path());
  EXPECT_EQ(Json(r.out, "(d['files'][0]['status'], d['files'][0]['reason'].split(':')[0:2])"),
            "('differ', ['default', ' frame 5000 channel 1'])");
}

// Every record is one line per line of output, whatever bytes the file's
// name or its compression type holds: those that are not printable are escaped.
TEST_F(HostCli, CheckEscapesBytesThatAreNotPrintable) {
  const std::string tree = Out("odd");
  std::filesystem::create_directories(tree);
  dir_.Write("odd/a-zero.aifc", aiff_test::SimpleFile(1, 16, 8000, aiff_test::RandomBytes(200),
                                                      std::string("ul\0w", 4)));
  dir_.Write("odd/b-line\nbreak.aiff",
             aiff_test::SimpleFile(1, 16, 8000, aiff_test::RandomBytes(200)));
  dir_.Write("odd/c-escape\x1b[2J.aiff",
             aiff_test::SimpleFile(1, 16, 8000, aiff_test::RandomBytes(200)));
  Fixture("odd/d-plain.aiff", 1, 16, 100);
  RunResult r = Tool({"check", tree});
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0].find(tree + "/a-zero.aifc  (ul\\x00w; "), 9u) << r.out;
  EXPECT_NE(r.out.find(tree + "/b-line\\nbreak.aiff  (NONE; "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(tree + "/c-escape\\x1b[2J.aiff  (NONE; "), std::string::npos) << r.out;
  EXPECT_EQ(ReportLine(r.out, tree + "/d-plain.aiff").rfind("agree    ", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  // Every line is a record, a detail of one (indented), or the summary.
  for (const std::string& line : lines) {
    const bool known = line.empty() || line.rfind("         ", 0) == 0 ||
                       line.rfind("   files", 0) == 0 ||
                       std::isdigit(static_cast<unsigned char>(line.back())) ||
                       line.rfind("agree ", 0) == 0 || line.rfind("no peer ", 0) == 0 ||
                       line.rfind("differ ", 0) == 0 || line.rfind("refused ", 0) == 0;
    EXPECT_TRUE(known) << line;
  }
}

// Entries under a folder that are not checked (a FIFO, a dangling link, a
// file that is no AIFF) are counted, and --verbose lists each with why. A
// FIFO is never opened for long.
TEST_F(HostCli, CheckCountsAndListsSkippedEntries) {
  const std::string tree = Out("mixed-entries");
  std::filesystem::create_directories(tree);
  Fixture("mixed-entries/song.aiff", 1, 16, 100);
  ASSERT_EQ(mkfifo((tree + "/pipe.aif").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((tree + "/pipe-no-name").c_str(), 0600), 0);
  std::filesystem::create_symlink(tree + "/nowhere.aiff", tree + "/dangling.aiff");
  dir_.Write("mixed-entries/notes.txt", Bytes(10, 'y'));
  RunResult r = Tool({"check", "--verbose", tree});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(SummaryRow(r.out), (std::vector<long>{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 4})) << r.out;
  for (const std::string& line :
       {"skipped     " + tree + "/dangling.aiff  (dangling link)",
        "skipped     " + tree + "/notes.txt  (no AIFF name or header)",
        "skipped     " + tree + "/pipe-no-name  (not a regular file (FIFO))",
        "skipped     " + tree + "/pipe.aif  (not a regular file (FIFO))"}) {
    EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
  }
  r = Tool({"check", tree});
  EXPECT_EQ(r.out.find("skipped     "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("note: entries skipped under the folders: 4 (--verbose lists them)\n"),
            std::string::npos);
}

// On a terminal the progress bar moves while one long file is read, not
// only when a file is done.
TEST_F(HostCli, CheckProgressAdvancesWithinALongFile) {
  if (std::system("script --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "script(1) is needed for a terminal";
  const std::string path = SparseSilence("progress.aiff", 4u << 20);
  ASSERT_FALSE(path.empty());
  // script(1) gives the tool a terminal for standard error.
  const std::string command = ToolPath() + " --plugin " + PluginPath() + " check --jobs 1 " + path;
  RunResult r = RunProgram("/usr/bin/script", {"-qec", command, "/dev/null"}, {}, dir_.path());
  EXPECT_EQ(r.status, 0) << r.out;
  // Percentages drawn while the one file was still unfinished.
  std::vector<int> between;
  for (size_t at = r.out.find("checking ["); at != std::string::npos;
       at = r.out.find("checking [", at + 1)) {
    const size_t close = r.out.find("] ", at);
    if (close == std::string::npos) break;
    const int percent = std::atoi(r.out.c_str() + close + 2);
    if (percent > 0 && percent < 100 && r.out.compare(close + 6, 11, "  0/1 files") == 0)
      between.push_back(percent);
  }
  EXPECT_FALSE(between.empty()) << r.out;
}

// The process ids of the children of pid, from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid && state != 'Z') children.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return children;
}

// True when the process is gone (or a zombie nobody has reaped yet) within seconds.
bool EndsWithin(pid_t pid, int seconds) {
  for (int k = 0; k < seconds * 20; ++k) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
      return true;
    usleep(50000);
  }
  return false;
}

// Under stress: a file that turns into a FIFO while it waits for its worker
// blocks the worker, which is stopped at the timeout, never the run; a stop
// signal ends the run with a summary of what finished, and no worker is left;
// a parent killed outright takes its workers with it.
TEST_F(HostCli, CheckHoldsUpUnderStress) {
  const std::string probe = EnvOr("SONOLITH_BUILD_DIR", ".") + "/libsonolith_crash_probe.so";
  const std::string tree = Out("stress");
  std::filesystem::create_directories(tree);
  const std::string fifo = Fixture("stress/fifo.aiff", 1, 16, 300);
  const std::string ok = Fixture("stress/ok.aiff", 1, 16, 300);
  // /usr/bin/timeout ends a run that would block for ever, so that the test fails instead.
  RunResult r = RunProgram(
      "/usr/bin/timeout",
      {"60", ToolPath(), "--plugin", probe, "check", "--jobs", "1", "--timeout", "1", fifo, ok}, {},
      dir_.path());
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  EXPECT_EQ(ReportLine(r.out, fifo),
            "timed out " + fifo + "  (still running after 1 s (0:00:01.000): its worker was stopped)")
      << r.out;
  EXPECT_EQ(ReportLine(r.out, ok).rfind("agree    ", 0), 0u) << r.out;

  const std::string hang = Fixture("stress/hang.aiff", 1, 16, 300);
  for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    // One thread: the file that agrees is checked first, then the worker hangs.
    const pid_t tool = StartProgram(
        ToolPath(), {"--plugin", probe, "check", "--timeout", "0", "--jobs", "1", ok, hang}, {},
        dir_.path());
    std::vector<pid_t> workers;
    for (int k = 0; k < 200 && workers.empty(); ++k) {
      usleep(50000);
      workers = ChildrenOf(tool);
    }
    ASSERT_FALSE(workers.empty());
    usleep(1000000);
    kill(tool, signal);
    const RunResult stopped = FinishProgram(tool, dir_.path());
    for (pid_t worker : workers)
      EXPECT_TRUE(EndsWithin(worker, 10)) << "worker " << worker << " lives on";
    if (signal == SIGKILL) continue;
    EXPECT_EQ(stopped.status, 128 + signal);
    EXPECT_EQ(ReportLine(stopped.out, ok).rfind("agree    ", 0), 0u) << stopped.out;
    EXPECT_EQ(SummaryRow(stopped.out), (std::vector<long>{2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}))
        << stopped.out;
    EXPECT_EQ(stopped.err, std::string("sonolith: stopped by SIG") + sigabbrev_np(signal) +
                               " after 1 of 2 files\n");
  }

  // Too few descriptors for the jobs asked for: the environment is named and
  // no file is blamed.
  r = RunProgram("/bin/sh",
                 {"-c", "ulimit -n 12 && exec \"$0\" \"$@\"", ToolPath(), "--plugin", PluginPath(),
                  "check", "--jobs", "8", tree + "/ok.aiff"},
                 {}, dir_.path());
  EXPECT_EQ(r.status, 6) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("not enough file descriptors: 8 jobs need about "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("the limit is 12 (ulimit -n)"), std::string::npos) << r.err;
  // Left to choose, the run takes the jobs the limit allows.
  r = RunProgram("/bin/sh",
                 {"-c", "ulimit -n 40 && exec \"$0\" \"$@\"", ToolPath(), "--plugin", PluginPath(),
                  "check", tree + "/ok.aiff"},
                 {}, dir_.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Files of more channels than FFmpeg's sample converter takes (64) are still
// compared with FFmpeg, for every stored sample form FFmpeg decodes them to.
TEST_F(HostCli, CheckComparesFilesOfManyChannels) {
  const std::string tree = Out("wide");
  std::filesystem::create_directories(tree);
  Fixture("wide/s8.aiff", 70, 8, 50);
  Fixture("wide/s16.aiff", 65, 16, 50);
  Fixture("wide/s24.aiff", 80, 24, 50);
  Fixture("wide/f32.aifc", 300, 32, 20, "fl32");
  // Whole files, even where the environment asks for single-channel streams.
  RunResult r = Tool({"check", tree}, {{"KAV_MULTIPLE_SEQUENCES", "true"}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(SummaryRow(r.out), (std::vector<long>{4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << r.out;
  for (const char* line : {"wide/s8.aiff  (NONE; frames: plug-in 50, libsndfile 50, FFmpeg 50)",
                           "wide/s16.aiff  (NONE; frames: plug-in 50, libsndfile 50, FFmpeg 50)",
                           "wide/s24.aiff  (NONE; frames: plug-in 50, libsndfile 50, FFmpeg 50)",
                           "wide/f32.aifc  (fl32; frames: plug-in 20, libsndfile 20, FFmpeg 20)"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
}

// Files written by FFmpeg in the lossy codecs agree with both peers, within
// each codec's own tolerance where the peers legitimately decode apart.
TEST_F(HostCli, CheckComparesLossyCodecsWithinTheirTolerance) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "the ffmpeg command is needed";
  const std::string tree = Out("lossy");
  std::filesystem::create_directories(tree);
  const std::string source = Fixture("lossy-source.aiff", 2, 16, 20000);
  for (const char* codec : {"adpcm_ima_qt", "pcm_mulaw", "pcm_alaw"}) {
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + source +
                                " -c:a " + codec + " -f aiff " + tree + "/" + codec + ".aifc";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  RunResult r = Tool({"check", "--readers", "default,decoder", tree});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(SummaryRow(r.out), (std::vector<long>{3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << r.out;
  if (!HavePython()) return;
  // IMA 4:1 is where the peers part: libsndfile within the codec's tolerance, FFmpeg exact.
  r = Tool({"check", "--json", "--readers", "default", tree + "/adpcm_ima_qt.aifc"});
  EXPECT_EQ(
      Json(
          r.out,
          "[(k, v['agrees'], v['tolerance'] > 0, v['maxDifference'] <= v['tolerance']) for k, v in "
          "d['files'][0]['configurations'][0]['peers'].items()]"),
      "[('libsndfile', True, True, True), ('FFmpeg', True, False, True)]");
}

// libsndfile writes GSM 6.10 with COMM counting its frames, 441 in three
// units of 160; the plug-in and libsndfile report 441, FFmpeg's demuxer reads
// the count as units and decodes all 480. A peer that adds only the last
// unit's padding agrees over the frames both hold, and the record names the
// padding.
TEST_F(HostCli, CheckCallsAPeerThatAddsOnlyTheLastUnitsPaddingAgree) {
  if (std::system("ffmpeg -version >/dev/null 2>&1 && command -v sndfile-convert >/dev/null") != 0)
    GTEST_SKIP() << "the ffmpeg command and sndfile-convert are needed";
  const std::string wav = Out("gsm-441.wav");
  const std::string gsm = Out("gsm-441.aifc");
  const std::string write =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
      "\"aevalsrc=0.5*sin(2*PI*440*t)+0.05*random(0):s=8000:d=0.055125\" -c:a pcm_s16le " +
      wav + " && sndfile-convert -gsm610 " + wav + " " + gsm + " > /dev/null";
  ASSERT_EQ(std::system(write.c_str()), 0) << write;
  RunResult r = Tool({"check", "--readers", "default,decoder", gsm});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReportLine(r.out, gsm).rfind("agree    ", 0), 0u) << r.out;
  if (!HavePython()) return;
  r = Tool({"check", "--json", "--readers", "default", gsm});
  EXPECT_EQ(Json(r.out, "d['files'][0]['status']"), "agree") << r.out;
  EXPECT_EQ(Json(r.out,
                 "[(k, v['agrees'], v['paddingFrames']) for k, v in "
                 "d['files'][0]['configurations'][0]['peers'].items()]"),
            "[('libsndfile', True, 0), ('FFmpeg', True, 39)]");
  EXPECT_EQ(Json(r.out, "d['files'][0]['configurations'][0]['reason']"),
            "frames: plug-in 441; FFmpeg adds the last unit's padding (39 frames)");
  EXPECT_EQ(Json(r.out, "[d['files'][0]['peers'][k]['frames'] for k in ('libsndfile', 'FFmpeg')]"),
            "[441, 480]");
}

// ---------------------------------------------------------------- install

// What a program prints on standard output, or "" when it fails.
std::string Output(const std::string& program, const std::vector<std::string>& args,
                   const std::string& dir) {
  RunResult r = RunProgram(program, args, {}, dir);
  return r.status == 0 ? r.out : "";
}

// The Debian package that holds the file at path, from dpkg's own records.
std::string OwningPackage(const std::string& path, const std::string& dir) {
  const std::string out = Output("/usr/bin/dpkg", {"-S", path}, dir);
  const size_t colon = out.find(':');
  return colon == std::string::npos ? "" : out.substr(0, colon);
}

// FNV-1a (64 bits) over the bytes of the floats, as the example host sums them.
uint64_t SampleChecksum(const std::vector<float>& interleaved) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (float sample : interleaved) {
    const uint32_t bits = peer_oracle::FloatBits(sample);
    for (int byte = 0; byte < 4; ++byte) hash = (hash ^ ((bits >> (8 * byte)) & 0xFF)) * 0x100000001b3u;
  }
  return hash;
}

// The .deb files that cpack makes from this build tree into folder, by package name.
std::map<std::string, std::string> MakePackages(const std::string& cpack, const std::string& build,
                                                const std::string& folder, const std::string& dir) {
  RunResult r = RunProgram(cpack, {"-G", "DEB", "-B", folder, "--config", build + "/CPackConfig.cmake"},
                           {}, dir);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::map<std::string, std::string> debs;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".deb") continue;
    const std::string name = entry.path().filename().string();
    debs[name.substr(0, name.find('_'))] = entry.path().string();
  }
  return debs;
}

// `cmake --install` into a fresh prefix gives a tree that runs from there and
// finds its plug-in without --plugin, and a host author's kit that builds: the
// example host compiled with pkg-config's flags, and with the CMake package,
// imports the bundled sample. `cpack -G DEB` gives two packages: sonolith,
// which holds the runtime tree and depends on the packages of the FFmpeg and
// libsndfile libraries the binaries link, and sonolith-dev; both install into
// an empty root and purge without a trace.
TEST_F(HostCli, InstallsIntoAPrefixAndPackages) {
  const std::string cmake = EnvOr("SONOLITH_CMAKE", "");
  const std::string cpack = EnvOr("SONOLITH_CPACK", "");
  const std::string build = EnvOr("SONOLITH_BUILD_DIR", "");
  if (cmake.empty() || cpack.empty() || build.empty())
    GTEST_SKIP() << "run through ctest: it names cmake and cpack";
  const std::string prefix = Out("prefix");
  RunResult r = RunProgram(cmake, {"--install", build, "--prefix", prefix}, {}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  const std::string tool = prefix + "/bin/sonolith";
  r = RunProgram(tool, {"formats"}, {{"LD_LIBRARY_PATH", ""}}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "AIFF  Audio Interchange File Format  (AIFF)  .aif .aiff\n"
            "AIFC  Audio Interchange File Format AIFF-C  (AIFF-C)  .aifc\n");
  // The installed tool names the version of the plug-in it finds there, by its plain path.
  r = RunProgram(tool, {"--version"}, {{"LD_LIBRARY_PATH", ""}}, dir_.path());
  EXPECT_EQ(r.out, "sonolith 0.1.0\nplug-in " + prefix + "/lib/sonolith/libsonolith.so 0.1.0\n");
  // The copyright file is machine-readable (DEP-5), the manual page is one man reads.
  const std::string copyright = ReadFile(prefix + "/share/doc/sonolith/copyright");
  EXPECT_EQ(copyright.rfind(
                "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
            0u);
  EXPECT_NE(copyright.find("\nLicense: Expat\n"), std::string::npos);
  EXPECT_NE(ReadFile(prefix + "/share/doc/sonolith/README").find("sonolith check DIR"),
            std::string::npos);
  EXPECT_NE(
      Output("/bin/sh", {"-c", "gzip -dc " + prefix + "/share/man/man1/sonolith.1.gz"}, dir_.path())
          .find(".SH EXIT STATUS"),
      std::string::npos);
  EXPECT_EQ(Output("/bin/sh", {"-c", "gzip -dc " + prefix + "/share/doc/sonolith/changelog.gz"},
                   dir_.path())
                .rfind("sonolith (0.1.0) ", 0),
            0u);
  const std::string path = Fixture("installed.aiff", 2, 16, 100);
  r = RunProgram(tool, {"check", path}, {{"LD_LIBRARY_PATH", ""}}, dir_.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Everything it loads comes from the prefix (or the system), nothing from the build tree.
  const std::string libraries = Output("/usr/bin/ldd", {tool}, dir_.path());
  EXPECT_NE(libraries.find(prefix + "/bin/../lib/sonolith/libqelplatform.so"), std::string::npos)
      << libraries;
  EXPECT_EQ(libraries.find(build + "/"), std::string::npos) << libraries;
  for (const char* library : {"libsonolith.so", "libqelplatform.so"}) {
    const std::string dynamic =
        Output("/usr/bin/readelf", {"-d", prefix + "/lib/sonolith/" + library}, dir_.path());
    EXPECT_NE(dynamic.find("[$ORIGIN]"), std::string::npos) << library << dynamic;
  }

  // The host author's kit: pkg-config names the header's folder and the plug-in.
  const std::string plugin = prefix + "/lib/sonolith/libsonolith.so";
  const std::map<std::string, std::string> pc{{"PKG_CONFIG_PATH", prefix + "/share/pkgconfig"}};
  r = RunProgram("/usr/bin/pkg-config", {"--variable=plugin", "sonolith"}, pc, dir_.path());
  EXPECT_EQ(r.out, plugin + "\n") << r.err;
  r = RunProgram("/usr/bin/pkg-config", {"--cflags", "sonolith"}, pc, dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find_last_not_of(" \n") + 1), "-I" + prefix + "/include");
  const std::string example = prefix + "/share/doc/sonolith-dev/examples/example_host.c";
  ASSERT_TRUE(std::filesystem::exists(prefix + "/share/doc/sonolith-dev/host-interface.md"));
  // A sanitizer build's plug-in needs a host built with the same sanitizer.
  const std::string sanitizer = EnvOr("SONOLITH_HOST_CFLAGS", "");
  r = RunProgram("/bin/sh",
                 {"-c", "cc -std=c11 -Wall -Wextra -Werror " + sanitizer +
                            " $(pkg-config --cflags sonolith) -o " + Out("example_host") + " " +
                            example + " $(pkg-config --libs sonolith) -ldl"},
                 pc, dir_.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string sample = SourceDir() + "/samples/tone-stereo-16bit.aiff";
  char checksum[32];
  std::snprintf(checksum, sizeof checksum, "%016llx",
                static_cast<unsigned long long>(SampleChecksum(PluginRead(sample, 0, 22050))));
  const std::string expected =
      "plug-in 0.1.0\n"
      "format 0: AIFF Audio Interchange File Format (AIFF) .aif .aiff\n"
      "format 1: AIFC Audio Interchange File Format AIFF-C (AIFF-C) .aifc\n"
      "file: " + sample + "\nchannels: 2\nsample rate: 44100 Hz\nsample type: 8 Int16BE\nframes: 22050\n"
      "checksum: " + checksum + "\nlayout: 3 Unsupported\ndescription: 3 Unsupported\n";
  r = RunProgram(Out("example_host"), {plugin, sample}, {{"LD_LIBRARY_PATH", ""}}, dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  // The kit's two tests, built from the installed kit alone and run against the
  // installed plug-in.
  const std::string kitLibs = " $(pkg-config --libs sonolith) -ldl";
  r = RunProgram("/bin/sh",
                 {"-c", "cc -std=c11 -Wall -Wextra -Werror -pedantic-errors " + sanitizer +
                            " $(pkg-config --cflags sonolith) -o " + Out("kit_test_c") + " " +
                            SourceDir() + "/tests/kit_test.c" + kitLibs},
                 pc, dir_.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = RunProgram(Out("kit_test_c"), {plugin, SourceDir() + "/samples"}, {{"LD_LIBRARY_PATH", ""}},
                 dir_.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  r = RunProgram("/bin/sh",
                 {"-c", "c++ -std=c++20 -Wall -Wextra -Werror " + sanitizer +
                            " $(pkg-config --cflags sonolith) -o " + Out("kit_test") + " " +
                            SourceDir() + "/tests/kit_test.cpp" + kitLibs +
                            " -lgtest -lgtest_main -pthread"},
                 pc, dir_.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = RunProgram(Out("kit_test"), {},
                 {{"LD_LIBRARY_PATH", ""}, {"SONOLITH_PLUGIN", plugin}, {"SONOLITH_SOURCE_DIR", SourceDir()}},
                 dir_.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The CMake package: the header's target and the plug-in's path.
  const std::string consumer = Out("consumer");
  std::filesystem::create_directories(consumer);
  const std::string lists =
      "cmake_minimum_required(VERSION 3.25)\nproject(consumer C)\n"
      "find_package(Sonolith 0.1 REQUIRED)\n"
      "add_executable(example_host \"" + example + "\")\n"
      "target_link_libraries(example_host PRIVATE Sonolith::kit ${CMAKE_DL_LIBS})\n"
      "file(WRITE ${CMAKE_BINARY_DIR}/plugin.txt \"${Sonolith_PLUGIN}\")\n";
  dir_.Write("consumer/CMakeLists.txt", Bytes(lists.begin(), lists.end()));
  r = RunProgram(cmake,
                 {"-S", consumer, "-B", consumer + "/build", "-DCMAKE_PREFIX_PATH=" + prefix,
                  "-DCMAKE_C_FLAGS=" + sanitizer},
                 {}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(consumer + "/build/plugin.txt"), plugin);
  r = RunProgram(cmake, {"--build", consumer + "/build"}, {}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = RunProgram(consumer + "/build/example_host", {plugin, sample}, {{"LD_LIBRARY_PATH", ""}},
                 dir_.path());
  EXPECT_EQ(r.out, expected) << r.err;

  const std::map<std::string, std::string> debs =
      MakePackages(cpack, build, Out("package"), dir_.path());
  ASSERT_EQ(debs.size(), 2u);
  ASSERT_TRUE(debs.count("sonolith") && debs.count("sonolith-dev"));
  const std::string control = Output("/usr/bin/dpkg-deb", {"-I", debs.at("sonolith")}, dir_.path());
  const size_t at = control.find("\n Depends: ");
  ASSERT_NE(at, std::string::npos) << control;
  const std::string depends = control.substr(at + 11, control.find('\n', at + 1) - at - 11) + ",";
  // The installed host and plug-in load the peers' libraries when a command
  // or a file needs them, so neither links them; the package depends on the
  // packages behind them all the same, as the system's loader finds them and
  // dpkg knows them.
  const std::string pluginLibraries = Output("/usr/bin/ldd", {plugin}, dir_.path());
  const std::string cache = Output("/sbin/ldconfig", {"-p"}, dir_.path());
  for (const char* soname :
       {"libavformat.so", "libavcodec.so", "libavutil.so", "libswresample.so", "libsndfile.so"}) {
    SCOPED_TRACE(soname);
    EXPECT_EQ(libraries.find(soname), std::string::npos) << libraries;
    EXPECT_EQ(pluginLibraries.find(soname), std::string::npos) << pluginLibraries;
    const size_t line = cache.find(std::string("\t") + soname);
    ASSERT_NE(line, std::string::npos) << cache;
    const size_t arrow = cache.find("=> ", line);
    const std::string resolved = cache.substr(arrow + 3, cache.find('\n', arrow + 3) - arrow - 3);
    // dpkg knows the file under its real name (merged /usr, versioned soname links).
    std::error_code ec;
    const std::string package =
        OwningPackage(std::filesystem::canonical(resolved, ec).string(), dir_.path());
    ASSERT_FALSE(package.empty()) << resolved;
    EXPECT_TRUE(depends.find(package + " (") != std::string::npos ||
                depends.find(package + ",") != std::string::npos)
        << package << " not in: " << depends;
  }
  const std::string devControl =
      Output("/usr/bin/dpkg-deb", {"-I", debs.at("sonolith-dev")}, dir_.path());
  EXPECT_NE(devControl.find("\n Depends: sonolith (= 0.1.0)\n"), std::string::npos) << devControl;
  // The libraries sit in a private folder: no maintainer script calls ldconfig.
  for (const std::string* info : {&control, &devControl}) {
    EXPECT_EQ(info->find("postinst"), std::string::npos) << *info;
    EXPECT_EQ(info->find("postrm"), std::string::npos) << *info;
  }
  struct Contents {
    std::string package;
    std::vector<std::string> files;
  };
  const Contents contents[] = {
      {"sonolith",
       {"./usr/bin/sonolith", "./usr/lib/sonolith/libsonolith.so",
        "./usr/lib/sonolith/libqelplatform.so", "./usr/share/doc/sonolith/copyright",
        "./usr/share/doc/sonolith/README", "./usr/share/doc/sonolith/changelog.gz",
        "./usr/share/man/man1/sonolith.1.gz"}},
      {"sonolith-dev",
       {"./usr/include/sonolith/sonolith_import.h", "./usr/share/pkgconfig/sonolith.pc",
        "./usr/share/cmake/Sonolith/SonolithConfig.cmake",
        "./usr/share/cmake/Sonolith/SonolithConfigVersion.cmake",
        "./usr/share/doc/sonolith-dev/host-interface.md",
        "./usr/share/doc/sonolith-dev/examples/example_host.c",
        "./usr/share/doc/sonolith-dev/copyright", "./usr/share/doc/sonolith-dev/changelog.gz"}},
  };
  for (const Contents& c : contents) {
    const std::string listing = Output("/usr/bin/dpkg-deb", {"-c", debs.at(c.package)}, dir_.path());
    for (const std::string& file : c.files) {
      EXPECT_NE(listing.find(" " + file + "\n"), std::string::npos) << file << listing;
    }
  }

  // Install both into an empty root (their Depends are this machine's, not the
  // root's), then purge them: nothing is left outside dpkg's own records.
  const std::string root = Out("root");
  std::filesystem::create_directories(root + "/var/lib/dpkg/updates");
  std::filesystem::create_directories(root + "/var/lib/dpkg/info");
  dir_.Write("root/var/lib/dpkg/status", Bytes{});
  r = RunProgram("/usr/bin/dpkg",
                 {"--root=" + root, "--force-depends", "--force-not-root", "-i", debs.at("sonolith"),
                  debs.at("sonolith-dev")},
                 {}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(std::filesystem::exists(root + "/usr/lib/sonolith/libsonolith.so"));
  EXPECT_EQ(ReadFile(root + "/usr/share/pkgconfig/sonolith.pc").find("prefix=/usr\n"), 0u);
  r = RunProgram("/usr/bin/dpkg", {"--root=" + root, "--force-not-root", "--purge", "sonolith-dev", "sonolith"}, {},
                 dir_.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = entry.path().string().substr(root.size());
    if (name.rfind("/var", 0) != 0) left.push_back(name);
  }
  EXPECT_TRUE(left.empty()) << left.front();
}

// lintian finds no error and no warning in either package.
TEST_F(HostCli, PackagesPassLintian) {
  const std::string cpack = EnvOr("SONOLITH_CPACK", "");
  const std::string build = EnvOr("SONOLITH_BUILD_DIR", "");
  if (cpack.empty() || build.empty()) GTEST_SKIP() << "run through ctest: it names cpack";
  if (std::system("command -v lintian >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "lintian is not installed (scripts/setup.sh test installs it)";
  const std::map<std::string, std::string> debs =
      MakePackages(cpack, build, Out("package"), dir_.path());
  ASSERT_EQ(debs.size(), 2u);
  for (const auto& [name, deb] : debs) {
    SCOPED_TRACE(name);
    RunResult r = RunProgram("/usr/bin/lintian", {"--fail-on", "error,warning", deb}, {}, dir_.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("E: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("W: "), std::string::npos) << r.out;
  }
}

}  // namespace
