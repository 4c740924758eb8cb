// `sonolith check` as a CI gate, end to end: every case runs the real
// build/sonolith as a child process over files written here.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "aiff_writer.h"
#include "check_file.h"
#include "gtest/gtest.h"
#include "tool_paths.h"
#include "tool_run.h"

namespace {

using aiff_test::Bytes;
using Json = nlohmann::json;
using tool_paths::PluginPath;
using tool_paths::ReadFile;
using tool_paths::SourceDir;
using tool_paths::ToolPath;

using tool_run::ToolRun;

// How the tool is started: as whom, and under which address-space limit.
struct Launch {
  std::vector<std::string> prefix;  // e.g. setpriv ... to run as another user
  long addressSpaceKiB = 0;         // 0: no limit
  int outFd = -1;                   // standard output; a file in the test's folder when -1
  std::string cwd;                  // the folder it runs in; this process's when empty
};

class CheckGate : public ::testing::Test {
 protected:
  void SetUp() override {
    // Another user must be able to reach the files.
    chmod(dir_.path().c_str(), 0755);
  }

  pid_t Start(const std::vector<std::string>& args, const Launch& launch = {}) {
    const long kib = launch.addressSpaceKiB;
    const std::string cwd = launch.cwd;
    return tool_run::Start(
        dir_.path(), args, launch.outFd,
        [kib, cwd] {
          if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
          if (kib <= 0) return;
          const rlim_t bytes = static_cast<rlim_t>(kib) * 1024;
          const rlimit limit{bytes, bytes};
          setrlimit(RLIMIT_AS, &limit);
        },
        launch.prefix);
  }

  ToolRun Finish(pid_t pid, bool outToFile = true) {
    return tool_run::Finish(dir_.path(), pid, outToFile);
  }

  ToolRun Tool(const std::vector<std::string>& args, const Launch& launch = {}) {
    return Finish(Start(args, launch));
  }

  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  std::string Sample() const { return SourceDir() + "/samples/tone-stereo-16bit.aiff"; }

  std::string Copy(const std::string& from, const std::string& name) {
    return dir_.Write(name, aiff_test::ReadFileBytes(from));
  }

  aiff_test::TempDir dir_;
};

// A μ-law AIFF-C whose FVER names a version one past the only one there is:
// the peers part on it, one reading μ-law and the other not, so that
// whatever the plug-in decodes it follows one peer and not the other.
Bytes UlawWithOddVersion() {
  Bytes file = aiff_test::SimpleFile(1, 16, 8000, aiff_test::RandomBytes(4000, 7), "ulaw");
  for (size_t at = 12; at + 12 <= file.size(); ++at) {
    if (std::memcmp(file.data() + at, "FVER", 4) == 0) {
      file[at + 11] += 1;
      break;
    }
  }
  return file;
}

// The sample with a FORM that ends after half its sound data: every
// configuration serves fewer frames than the peers decode.
Bytes ShortForm(const Bytes& whole) {
  Bytes bytes = whole;
  const uint32_t size = static_cast<uint32_t>(whole.size() / 2);
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  return bytes;
}

// A user who lacks the rights that root has, to run the tool as, and the
// command prefix that does it; empty when this process is not root (it then
// lacks them itself) and when no such user can be had.
std::vector<std::string> AsUnprivilegedUser(std::string& why) {
  if (geteuid() != 0) return {};
  if (std::system("command -v setpriv >/dev/null 2>&1") != 0) {
    why = "running as root, and setpriv is not there to drop to nobody";
    return {"-"};
  }
  return {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
}

// The records of a JSON report, by path.
std::map<std::string, Json> Records(const Json& report) {
  std::map<std::string, Json> byPath;
  for (const Json& r : report["files"]) byPath[r["file"].get<std::string>()] = r;
  return byPath;
}

// A library as CI meets one: a disputed file, a differing file the baseline
// accepts, one it recorded that is fixed now, a link to a folder with a loop
// inside, a folder the user cannot read, a Latin-1 name and a file named
// twice. Each file is reported once, with its status, and the run fails on
// the disputed file alone.
TEST_F(CheckGate, ALibraryInCi) {
  std::string why;
  std::vector<std::string> prefix = AsUnprivilegedUser(why);
  if (prefix == std::vector<std::string>{"-"}) GTEST_SKIP() << why;
  const std::string lib = Path("lib");
  std::filesystem::create_directories(lib + "/real/deeper");
  std::filesystem::create_directories(lib + "/locked");
  const Bytes tone = aiff_test::ReadFileBytes(Sample());
  const std::string disputed = dir_.Write("lib/disputed.aifc", UlawWithOddVersion());
  const std::string differing = dir_.Write("lib/short.aiff", ShortForm(tone));
  const std::string fixedLater = dir_.Write("lib/mended.aiff", ShortForm(tone));
  const std::string latin1 = dir_.Write("lib/caf\xe9.aiff", tone);
  const std::string inReal = dir_.Write("lib/real/deeper/tone.aiff", tone);
  dir_.Write("lib/locked/hidden.aiff", tone);
  std::filesystem::create_directory_symlink("real", lib + "/link");
  std::filesystem::create_directory_symlink("..", lib + "/real/deeper/up");
  const std::string baseline = Path("baseline.json");

  // The baseline, written from a run over the two short files.
  ToolRun r = Tool({"check", "--baseline", baseline, "--update-baseline", differing, fixedLater});
  ASSERT_TRUE(r.Exited(0)) << r.wstatus << r.out << r.err;
  const Json recorded = Json::parse(ReadFile(baseline));
  ASSERT_EQ(recorded["files"].size(), 2u) << recorded.dump();
  EXPECT_EQ(recorded["files"][0]["status"], "differ");
  EXPECT_EQ(recorded["files"][0]["sha256"].get<std::string>().size(), 64u);
  dir_.Write("lib/mended.aiff", tone);  // since mended
  chmod(lib.c_str(), 0755);
  chmod((lib + "/locked").c_str(), 0);

  Launch launch;
  launch.prefix = prefix;
  r = Tool({"check", "--json", "--baseline", baseline, lib, inReal}, launch);
  chmod((lib + "/locked").c_str(), 0755);
  if (r.Exited(127) || r.err.find("cannot open") != std::string::npos) {
    GTEST_SKIP() << "the unprivileged user cannot run the build's tool: " << r.err;
  }
  EXPECT_TRUE(r.Exited(4)) << r.wstatus << r.err;
  const Json report = Json::parse(r.out);
  const auto records = Records(report);
  // Each real file once: the folder reached through the link and the file
  // named again count once.
  EXPECT_EQ(report["files"].size(), 5u) << r.out;
  EXPECT_EQ(records.size(), 5u);
  const std::string viaLink = lib + "/link/deeper/tone.aiff";
  ASSERT_TRUE(records.count(viaLink)) << r.out;
  EXPECT_EQ(records.at(viaLink)["status"], "agree");
  ASSERT_TRUE(records.count(disputed));
  EXPECT_EQ(records.at(disputed)["status"], "disputed");
  const std::string reason = records.at(disputed)["reason"];
  EXPECT_TRUE(reason.find("follows libsndfile; FFmpeg ") != std::string::npos ||
              reason.find("follows FFmpeg; libsndfile ") != std::string::npos)
      << reason;
  ASSERT_TRUE(records.count(differing));
  EXPECT_EQ(records.at(differing)["status"], "differ");
  EXPECT_EQ(records.at(differing)["baseline"]["mark"], "accepted");
  ASSERT_TRUE(records.count(fixedLater));
  EXPECT_EQ(records.at(fixedLater)["status"], "agree");
  EXPECT_EQ(records.at(fixedLater)["baseline"]["mark"], "fixed");
  // The Latin-1 name opens, and its record maps back to its bytes.
  bool latin1Seen = false;
  for (const Json& f : report["files"]) {
    if (f.value("pathBytes", "") == "") continue;
    latin1Seen = true;
    EXPECT_EQ(f["status"], "agree") << f.dump();
  }
  EXPECT_TRUE(latin1Seen) << r.out;
  // The folder that cannot be read is named with the system's reason; the
  // loop is named and not followed; the file named twice is noted once.
  ASSERT_EQ(report["unreadable"].size(), 1u) << r.out;
  EXPECT_EQ(report["unreadable"][0]["path"], lib + "/locked");
  EXPECT_EQ(report["unreadable"][0]["reason"], "Permission denied");
  EXPECT_NE(r.err.find("sonolith: " + lib + "/locked: Permission denied\n"), std::string::npos)
      << r.err;
  const std::string skipped = report["skipped"].dump();
  EXPECT_NE(skipped.find("Too many levels of symbolic links"), std::string::npos) << skipped;
  EXPECT_NE(skipped.find("the same file as " + viaLink), std::string::npos) << skipped;
  EXPECT_EQ(report["summary"]["baseline"]["accepted"], 1);
  EXPECT_EQ(report["summary"]["baseline"]["fixed"], 1);
  EXPECT_EQ(report["summary"]["disputed"], 1);

  // Without the disputed file, the unreadable folder alone fails the run (3).
  std::filesystem::remove(disputed);
  chmod((lib + "/locked").c_str(), 0);
  r = Tool({"check", "--quiet", "--baseline", baseline, lib}, launch);
  chmod((lib + "/locked").c_str(), 0755);
  EXPECT_TRUE(r.Exited(3)) << r.wstatus << r.out << r.err;
  // --quiet lists only the files that fail the run: the fixed one is counted.
  EXPECT_EQ(r.out.find("baseline: fixed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(": 1 accepted, 1 fixed, 0 changed"), std::string::npos) << r.out;
  // A baselined file whose bytes change fails again.
  Bytes changed = ShortForm(tone);
  changed.back() ^= 1;
  dir_.Write("lib/short.aiff", changed);
  r = Tool({"check", "--baseline", baseline, differing});
  EXPECT_TRUE(r.Exited(4)) << r.wstatus << r.out;
  EXPECT_NE(r.out.find("baseline: changed"), std::string::npos) << r.out;
}

// A run's tool in folder cwd.
Launch In(const std::string& cwd) {
  Launch launch;
  launch.cwd = cwd;
  return launch;
}

// The baseline's entries: path -> status.
std::map<std::string, std::string> Entries(const std::string& baseline) {
  std::map<std::string, std::string> entries;
  const Json document = Json::parse(ReadFile(baseline), nullptr, false);
  if (!document.is_object()) return entries;
  for (const Json& f : document["files"]) entries[f["path"]] = f["status"];
  return entries;
}

// A baseline is keyed by the file: every spelling of the folder finds its
// entries, a moved file keeps its entry, an entry whose file is gone is
// named stale, an update over a subset keeps the entries outside it, a
// prune only removes, and a baseline written with the paths as typed (the
// first version) still reads.
TEST_F(CheckGate, ABaselineKeyedByTheFile) {
  const Bytes tone = aiff_test::ReadFileBytes(Sample());
  std::filesystem::create_directories(Path("lib/edge"));
  dir_.Write("lib/tone.aiff", tone);
  dir_.Write("lib/short.aiff", ShortForm(tone));
  dir_.Write("lib/edge/text.aiff", Bytes(64, 'x'));
  const std::string base = Path("base.json");
  const Launch here = In(dir_.path());

  ToolRun r = Tool({"check", "--fail-on", "no-peer", "--baseline", "base.json",
                    "--update-baseline", "lib"}, here);
  ASSERT_TRUE(r.Exited(0)) << r.wstatus << r.out << r.err;
  EXPECT_EQ(Entries(base), (std::map<std::string, std::string>{
                               {"lib/edge/text.aiff", "no peer"}, {"lib/short.aiff", "differ"}}));

  // Every spelling of the folder: 2 accepted, nothing fails.
  struct Spelling {
    const char* what;
    std::string cwd, baseline, path;
  };
  const std::vector<Spelling> spellings = {
      {"./lib", dir_.path(), "base.json", "./lib"},
      {"absolute", "/", base, Path("lib")},
      {". inside it", Path("lib"), "../base.json", "."},
      {"through a link", dir_.path(), "base.json", "link"},
  };
  std::filesystem::create_directory_symlink("lib", Path("link"));
  for (const Spelling& s : spellings) {
    SCOPED_TRACE(s.what);
    r = Tool({"check", "--quiet", "--fail-on", "no-peer", "--baseline", s.baseline, s.path},
             In(s.cwd));
    EXPECT_TRUE(r.Exited(0)) << r.wstatus << r.out << r.err;
    EXPECT_NE(r.out.find(": 2 accepted, 0 fixed, 0 changed, 0 moved, 0 new, 0 stale"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("no peer  "), std::string::npos) << "--quiet lists no accepted file";
  }

  // Moved with the same bytes: it keeps its entry. A new failure is marked new.
  std::filesystem::rename(Path("lib/short.aiff"), Path("lib/edge/renamed.aiff"));
  dir_.Write("lib/edge/empty.aiff", Bytes());
  r = Tool({"check", "--json", "--fail-on", "no-peer", "--baseline", "base.json", "lib"}, here);
  EXPECT_TRUE(r.Exited(4)) << r.wstatus << r.err;
  Json report = Json::parse(r.out);
  auto records = Records(report);
  EXPECT_EQ(records["lib/edge/renamed.aiff"]["baseline"]["mark"], "moved") << r.out;
  EXPECT_EQ(records["lib/edge/renamed.aiff"]["failsTheRun"], false);
  EXPECT_EQ(records["lib/edge/empty.aiff"]["baseline"]["mark"], "new");
  EXPECT_EQ(report["summary"]["exit"], 4);
  ASSERT_EQ(report["summary"]["failing"].size(), 1u) << r.out;
  EXPECT_EQ(report["summary"]["failing"][0]["file"], "lib/edge/empty.aiff");

  // Gone: named stale, and failing nothing.
  std::filesystem::remove(Path("lib/edge/renamed.aiff"));
  std::filesystem::remove(Path("lib/edge/empty.aiff"));
  r = Tool({"check", "--fail-on", "no-peer", "--baseline", "base.json", "lib"}, here);
  EXPECT_TRUE(r.Exited(0)) << r.wstatus << r.out;
  EXPECT_NE(r.out.find("stale       " + Path("lib/short.aiff")), std::string::npos) << r.out;

  // An update over lib/edge replaces the entries under it alone.
  dir_.Write("lib/edge/empty.aiff", Bytes());
  Bytes other = ShortForm(tone);
  other.back() ^= 1;  // not the bytes of the entry whose file is gone, which it would take
  dir_.Write("lib/other.aiff", other);
  r = Tool({"check", "--baseline", "base.json", "--update-baseline", "lib/other.aiff"}, here);
  ASSERT_TRUE(r.Exited(0)) << r.out << r.err;
  r = Tool({"check", "--fail-on", "no-peer", "--baseline", "base.json", "--update-baseline",
            "lib/edge"}, here);
  ASSERT_TRUE(r.Exited(0)) << r.out << r.err;
  EXPECT_EQ(Entries(base), (std::map<std::string, std::string>{
                               {"lib/edge/empty.aiff", "no peer"},
                               {"lib/edge/text.aiff", "no peer"},
                               {"lib/other.aiff", "differ"},
                               {"lib/short.aiff", "differ"}}));

  // A prune removes the stale and the fixed, and adds nothing.
  dir_.Write("lib/other.aiff", tone);
  dir_.Write("lib/edge/more.aiff", Bytes(9, 'y'));
  r = Tool({"check", "--fail-on", "no-peer", "--baseline", "base.json", "--prune-baseline",
            "lib"}, here);
  EXPECT_TRUE(r.Exited(4)) << r.out << r.err;  // the new file still fails
  EXPECT_EQ(Entries(base), (std::map<std::string, std::string>{
                               {"lib/edge/empty.aiff", "no peer"},
                               {"lib/edge/text.aiff", "no peer"}}));

  // The first version: paths as typed, from the folder the run was in.
  const Json old = Json::parse(ReadFile(base));
  Json first = {{"sonolithCheckBaseline", 1}, {"files", Json::array()}};
  for (Json f : old["files"]) {
    f["path"] = "./" + f["path"].get<std::string>();
    first["files"].push_back(f);
  }
  dir_.Write("old.json", [&] {
    const std::string text = first.dump();
    return Bytes(text.begin(), text.end());
  }());
  std::filesystem::remove(Path("lib/edge/more.aiff"));
  r = Tool({"check", "--quiet", "--fail-on", "no-peer", "--baseline", Path("old.json"),
            Path("lib")}, here);
  EXPECT_TRUE(r.Exited(0)) << r.wstatus << r.out << r.err;
  EXPECT_NE(r.out.find(": 2 accepted"), std::string::npos) << r.out;
}

// A baseline the tool cannot use ends the run with exit status 3 and says
// why, never as an empty baseline.
TEST_F(CheckGate, ABaselineThatCannotBeUsed) {
  const std::string file = Copy(Sample(), "one.aiff");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"sonolithCheckBaseline": 99, "files": []})", "version 99 is not one"},
      {R"({"sonolithCheckBaseline": "one", "files": []})", "version \"one\" is not one"},
      {R"({"sonolithCheckBaseline": 2, "files": [{"path": 7, "status": "differ"}]})",
       "record 1: no \"path\""},
      {R"({"sonolithCheckBaseline": 2, "files": [{"path": "a", "status": "bogus"}]})",
       "record 1: \"status\" is not a status: \"bogus\""},
      {R"({"files": []})", "not a check baseline"},
      {"{", "not a check baseline"},
  };
  for (const auto& [text, why] : cases) {
    SCOPED_TRACE(text);
    dir_.Write("bad.json", Bytes(text.begin(), text.end()));
    for (const bool update : {false, true}) {
      std::vector<std::string> args{"check", "--baseline", Path("bad.json"), file};
      if (update) args.push_back("--update-baseline");
      ToolRun r = Tool(args);
      EXPECT_TRUE(r.Exited(3)) << r.wstatus << r.out << r.err;
      EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
      EXPECT_EQ(ReadFile(Path("bad.json")), text);
    }
  }
  ToolRun r = Tool({"check", "--baseline", Path("absent.json"), file});
  EXPECT_TRUE(r.Exited(3)) << r.err;
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

// Two updates at once over different folders: both runs' entries survive.
TEST_F(CheckGate, UpdatesAtOnceKeepEachOthersEntries) {
  const Bytes tone = aiff_test::ReadFileBytes(Sample());
  const int kFolders = 4;
  for (int k = 0; k < kFolders; ++k) {
    std::filesystem::create_directories(Path("lib/d" + std::to_string(k)));
    for (int f = 0; f < 3; ++f) {
      Bytes bytes = ShortForm(tone);
      bytes.back() ^= static_cast<uint8_t>(k * 3 + f + 1);
      dir_.Write("lib/d" + std::to_string(k) + "/s" + std::to_string(f) + ".aiff", bytes);
    }
  }
  std::vector<pid_t> runs;
  for (int k = 0; k < kFolders; ++k) {
    runs.push_back(Start({"check", "--jobs", "1", "--baseline", Path("base.json"),
                          "--update-baseline", Path("lib/d" + std::to_string(k))},
                         In(dir_.path())));
  }
  for (pid_t pid : runs) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(Entries(Path("base.json")).size(), static_cast<size_t>(kFolders * 3));
}

// N shards merged give what one run gives: each file's status, the summary
// and the exit status, for N = 1, 3 and 7; and the JUnit report of a merge
// reads as XML of the shape CI systems read.
TEST_F(CheckGate, ShardsMergedAreOneRun) {
  const Bytes tone = aiff_test::ReadFileBytes(Sample());
  std::filesystem::create_directories(Path("lib/a/b"));
  for (int k = 0; k < 14; ++k) {
    Bytes bytes = aiff_test::SimpleFile(1, 16, 8000, aiff_test::RandomBytes(800, k + 1));
    dir_.Write((k % 2 ? "lib/a/t" : "lib/a/b/t") + std::to_string(k) + ".aiff", bytes);
  }
  dir_.Write("lib/short.aiff", ShortForm(tone));
  dir_.Write("lib/a/disputed.aifc", UlawWithOddVersion());
  dir_.Write("lib/a/b/text.aiff", Bytes(40, 't'));
  const Launch here = In(dir_.path());
  auto statuses = [](const Json& report) {
    std::map<std::string, std::string> byPath;
    for (const Json& f : report["files"]) byPath[f["file"]] = f["status"];
    return byPath;
  };
  auto summary = [](Json s) {
    std::set<std::string> failing;
    for (const Json& f : s["failing"]) failing.insert(f["file"].get<std::string>());
    s.erase("failing");
    return std::make_pair(s.dump(), failing);
  };
  ToolRun one = Tool({"check", "--json", "--fail-on", "no-peer", "lib"}, here);
  ASSERT_TRUE(one.Exited(4)) << one.wstatus << one.err;
  const Json whole = Json::parse(one.out);
  ASSERT_EQ(whole["files"].size(), 17u);
  for (const int n : {1, 3, 7}) {
    SCOPED_TRACE(n);
    std::vector<std::string> merge{"merge", "--json", "--junit", Path("junit.xml")};
    size_t files = 0;
    for (int k = 1; k <= n; ++k) {
      const std::string shard = std::to_string(k) + "/" + std::to_string(n);
      ToolRun r = Tool({"check", "--json", "--fail-on", "no-peer", "--shard", shard, "lib"}, here);
      ASSERT_TRUE(r.Exited(0) || r.Exited(4)) << r.wstatus << r.err;
      files += Json::parse(r.out)["files"].size();
      const std::string part = "part" + std::to_string(k) + ".json";
      dir_.Write(part, Bytes(r.out.begin(), r.out.end()));
      merge.push_back(Path(part));
    }
    EXPECT_EQ(files, 17u) << "every file in exactly one shard";
    ToolRun merged = Tool(merge, here);
    EXPECT_TRUE(merged.Exited(4)) << merged.wstatus << merged.err;
    const Json joined = Json::parse(merged.out);
    EXPECT_EQ(statuses(joined), statuses(whole));
    EXPECT_EQ(summary(joined["summary"]), summary(whole["summary"]));
    ToolRun text = Tool({"merge", Path("part1.json")}, here);
    EXPECT_TRUE(text.Exited(n == 1 ? 4 : 0) || text.Exited(4)) << text.wstatus;

    if (std::system("python3 -c 'import xml.etree.ElementTree' >/dev/null 2>&1") != 0) continue;
    const std::string script =
        "import sys, xml.etree.ElementTree as E\n"
        "root = E.parse(sys.argv[1]).getroot()\n"
        "assert root.tag == 'testsuites', root.tag\n"
        "suites = list(root)\n"
        "assert len(suites) == 1 and suites[0].tag == 'testsuite'\n"
        "cases = suites[0].findall('testcase')\n"
        "assert len(cases) == int(suites[0].get('tests')) == 17\n"
        "failed = sorted(c.get('classname') + '/' + c.get('name') for c in cases "
        "if c.find('failure') is not None)\n"
        "assert int(suites[0].get('failures')) == len(failed)\n"
        "print(' '.join(failed))\n";
    dir_.Write("junit.py", Bytes(script.begin(), script.end()));
    const std::string command = "python3 " + Path("junit.py") + " " + Path("junit.xml") + " > " +
                                Path("junit.out") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(Path("junit.out"));
    EXPECT_EQ(ReadFile(Path("junit.out")),
              "lib/a/b/text.aiff lib/a/disputed.aifc lib/short.aiff\n");
  }
}

// A worker held by SIGSTOP runs its file past the timeout without the file
// being at fault: the file is checked again alone in a fresh worker, and
// named timed out only if it times out there too. None does here, whether
// the worker was stopped at once (holding files it never started) or in the
// middle of a file.
TEST_F(CheckGate, AWorkerHeldBySigstopTimesNoFileOut) {
  std::filesystem::create_directories(Path("many"));
  for (int k = 0; k < 40; ++k) {
    dir_.Write("many/f" + std::to_string(100 + k) + ".aiff",
               aiff_test::SimpleFile(2, 16, 44100, aiff_test::RandomBytes(4000000, k + 1)));
  }
  for (const int delayMs : {0, 150}) {
    SCOPED_TRACE(delayMs);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid =
        Start({"check", "--jobs", "1", "--workers", "1", "--timeout", "1", Path("many")});
    // The worker: the tool's child, once it has begun.
    pid_t worker = 0;
    for (int tries = 0; tries < 2000 && worker == 0; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const std::string children =
          ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
      worker = static_cast<pid_t>(std::atol(children.c_str()));
    }
    ASSERT_GT(worker, 0) << "no worker seen";
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    kill(worker, SIGSTOP);
    // A run that never ends fails here rather than hanging the suite.
    int wstatus = 0;
    for (int k = 0; k < 600 && waitpid(pid, &wstatus, WNOHANG) == 0; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!WIFEXITED(wstatus) && !WIFSIGNALED(wstatus)) {
      kill(pid, SIGKILL);
      FAIL() << "the run did not end";
    }
    const std::string out = ReadFile(Path("stdout.txt"));
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus << out;
    EXPECT_EQ(("\n" + out).find("\ntimed out "), std::string::npos) << out;
    EXPECT_NE(out.find("\n      40       40"), std::string::npos) << out;
    // The worker was stopped while files remained: the run waited out the timeout.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

// A path with no AIFF file under it is named and fails the run.
TEST_F(CheckGate, APathWithoutAiffIsNamed) {
  std::filesystem::create_directories(Path("empty"));
  dir_.Write("empty/notes.txt", Bytes(10, 'x'));
  ToolRun r = Tool({"check", Path("empty")});
  EXPECT_TRUE(r.Exited(3)) << r.wstatus << r.err;
  EXPECT_EQ(r.err, "sonolith: " + Path("empty") + ": no AIFF or AIFF-C file under it\n");
}

// The report cannot be written: a full device is named with the system's
// reason (exit 3); a reader that has gone ends the run by SIGPIPE, quietly,
// whether SIGPIPE was inherited as ignored or not.
TEST_F(CheckGate, OutputThatCannotBeWritten) {
  const std::string file = Copy(Sample(), "one.aiff");
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    std::vector<std::string> args{"check", file};
    if (json) args.push_back("--json");
    Launch full;
    full.outFd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full.outFd, 0);
    ToolRun r = Finish(Start(args, full), false);
    close(full.outFd);
    EXPECT_TRUE(r.Exited(3)) << r.wstatus << r.err;
    EXPECT_EQ(r.err, "sonolith: cannot write to standard output: No space left on device\n");

    for (const bool ignored : {false, true}) {
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      close(ends[0]);
      struct sigaction old {
      }, ignore{};
      ignore.sa_handler = ignored ? SIG_IGN : SIG_DFL;
      sigaction(SIGPIPE, &ignore, &old);
      Launch closed;
      closed.outFd = ends[1];
      const pid_t pid = Start(args, closed);
      sigaction(SIGPIPE, &old, nullptr);
      close(ends[1]);
      r = Finish(pid, false);
      EXPECT_TRUE(r.Signalled(SIGPIPE)) << r.wstatus << r.err;
      EXPECT_EQ(r.err, "");
    }
  }
}

// ^C or SIGTERM while the report waits on a full pipe: once the pipe is
// read, the records of every file that finished and the summary come out
// whole, and the run ends with 128 + the signal.
TEST_F(CheckGate, ASignalWhileTheOutputPipeIsFull) {
  std::filesystem::create_directories(Path("many"));
  const Bytes tone = aiff_test::SimpleFile(1, 16, 8000, aiff_test::RandomBytes(200, 3));
  for (int k = 0; k < 400; ++k) dir_.Write("many/f" + std::to_string(1000 + k) + ".aiff", tone);
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    fcntl(ends[1], F_SETPIPE_SZ, 4096);
    Launch launch;
    launch.outFd = ends[1];
    const pid_t pid = Start({"check", Path("many")}, launch);
    close(ends[1]);
    // The tool fills the pipe and blocks in a write.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(pid, signal);
    std::string out;
    char chunk[4096];
    for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      out.append(chunk, static_cast<size_t>(n));
    }
    close(ends[0]);
    ToolRun r = Finish(pid, false);
    EXPECT_TRUE(r.Exited(128 + signal)) << r.wstatus << r.err;
    const size_t after = r.err.find(" after ");
    ASSERT_NE(after, std::string::npos) << r.err;
    long finished = -1;
    ASSERT_EQ(std::sscanf(r.err.c_str() + after, " after %ld of 400 files", &finished), 1) << r.err;
    long records = 0;
    for (size_t at = 0; (at = out.find("\nagree    ", at)) != std::string::npos; ++at) ++records;
    if (out.rfind("agree    ", 0) == 0) ++records;
    EXPECT_EQ(records, finished) << out.substr(0, 400);
    EXPECT_NE(out.find("\n   files    agree"), std::string::npos) << out.substr(out.size() - 400);
    EXPECT_NE(out.find("note: files not run, the run being stopped by SIG"), std::string::npos);
  }
}

// An address space with room for the tool but not for a worker's threads or
// buffers: the files are "not checked" (exit 6), never crashed.
TEST_F(CheckGate, NoRoomForAWorkersThreads) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the limit leaves";
#else
  std::filesystem::create_directories(Path("few"));
  for (int k = 0; k < 4; ++k) Copy(Sample(), "few/f" + std::to_string(k) + ".aiff");
  // The smallest limit under which the tool loads at all, the peers'
  // libraries with it, and has room left to list its folder (127: the loader
  // could not map a library at start; 3 with the peers named: it could not
  // map theirs when the check began; 3 with no memory to read the folder:
  // the peers took the last of it).
  long low = 16 * 1024, high = 4 * 1024 * 1024;
  auto loads = [&](long kib) {
    Launch launch;
    launch.addressSpaceKiB = kib;
    const ToolRun r = Tool({"check", Path("few")}, launch);
    const bool noRoom = r.err.find("the peers cannot be loaded") != std::string::npos ||
                        r.err.find("Cannot allocate memory") != std::string::npos;
    return !r.Exited(127) && !(r.Exited(3) && noRoom);
  };
  if (!loads(high)) GTEST_SKIP() << "the tool does not load even under 4 GiB";
  while (high - low > 512) {
    const long mid = (low + high) / 2;
    (loads(mid) ? high : low) = mid;
  }
  // From there up, in steps: every run ends with every file agreeing or not
  // checked, and the lowest ones leave no room.
  bool refused = false;
  for (long kib = high; kib < high + 64 * 1024; kib += 2048) {
    SCOPED_TRACE(kib);
    Launch launch;
    launch.addressSpaceKiB = kib;
    ToolRun r = Tool({"check", Path("few")}, launch);
    EXPECT_TRUE(r.Exited(0) || r.Exited(6)) << r.wstatus << r.out << r.err;
    EXPECT_EQ(("\n" + r.out).find("\ncrashed "), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("exception"), std::string::npos) << r.err;
    if (r.Exited(6)) {
      refused = true;
      EXPECT_NE(r.out.find("not checked"), std::string::npos) << r.out;
    }
    if (r.Exited(0)) break;
  }
  EXPECT_TRUE(refused) << "no limit left the tool loaded but its workers without room";
#endif
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// README's table of tolerances is the one a reader trusts: every codec the
// checker allows a difference for is in it, with that difference against
// libsndfile, and every codec compared exactly that it lists says "exact".
TEST(CheckTolerances, AreTheOnesReadmeStates) {
  const std::string readme = ReadFile(SourceDir() + "/README.md");
  ASSERT_FALSE(readme.empty()) << "README.md not found under " << SourceDir();
  for (size_t k = 0; k < sonolith_host::kCodecToleranceCount; ++k) {
    const sonolith_host::CodecTolerance& t = sonolith_host::kCodecTolerances[k];
    const std::string code = Lower(t.compression);
    SCOPED_TRACE(code);
    // The table's row: | `code`... | against FFmpeg | against libsndfile |
    const std::string lower = Lower(readme);
    std::string row;
    for (size_t at = lower.find("`" + code + "`"); at != std::string::npos && row.empty();
         at = lower.find("`" + code + "`", at + 1)) {
      const size_t start = readme.rfind('\n', at) + 1;
      const std::string line = readme.substr(start, readme.find('\n', at) - start);
      if (line.rfind("| `", 0) == 0) row = line;
    }
    // A codec compared exactly may be left to the table's "any other" row.
    if (row.empty()) {
      EXPECT_EQ(t.tolerance, 0.0f) << "no row in README for a codec with a tolerance";
      continue;
    }
    std::vector<std::string> cells;
    for (size_t from = 1, bar; (bar = row.find('|', from)) != std::string::npos; from = bar + 1)
      cells.push_back(row.substr(from, bar - from));
    ASSERT_GE(cells.size(), 3u) << row;
    const std::string& libsndfile = cells[2];
    if (t.tolerance == 0.0f) {
      EXPECT_NE(libsndfile.find("exact"), std::string::npos) << libsndfile;
    } else {
      float steps = 0, of = 0;
      ASSERT_EQ(std::sscanf(libsndfile.c_str(), " %f / %f", &steps, &of), 2) << libsndfile;
      EXPECT_EQ(steps / of, t.tolerance) << libsndfile;
    }
  }
}

}  // namespace
