#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qelcore/qelcore.h"
#include "qelcore/settings.h"

namespace {

namespace settings = qelcore::settings;
using qelcore::utility::ToByteString;
using qelcore::debug::DebugDatabase;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "qelcore_debug_test_" + std::to_string(::getpid()) + "_" + name;
}

std::string Entry(const char* key, const char* fallback = "<absent>") {
  auto value = DebugDatabase::Instance().GetEntry(ToByteString(key), ToByteString(fallback));
  return std::string(value.begin(), value.end());
}

class DebugDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { settings::ClearDebugDatabase(); }
  void TearDown() override { settings::ClearDebugDatabase(); }
};

TEST_F(DebugDatabaseTest, FileLinesAreTakenExactlyAsWritten) {
  std::string path = TempPath("db.txt");
  std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF"
                                           "Sonolith.DisableQELAudioFile=true\n"
                                           "Sonolith.DisableLegacyAIFFParser=true \n"
                                           "#Sonolith.Commented=true\n"
                                           " #notacomment=yes\n"
                                           "crlf=true\r\n"
                                           "split=a=b\n"
                                           "empty=\n"
                                           "no equals sign\n"
                                           "dup=first\n"
                                           "dup=second\n"
                                           "Tab\tkey=\tv\n"
                                           "last=unterminated";
  ASSERT_TRUE(settings::LoadDebugDatabaseFile(path));
  struct Case {
    const char* key;
    std::string value;
  } cases[] = {
      {"Sonolith.DisableQELAudioFile", "true"},
      {"Sonolith.DisableLegacyAIFFParser", "true "},
      {"#Sonolith.Commented", "<absent>"},
      {"Sonolith.Commented", "<absent>"},
      {" #notacomment", "yes"},
      {"crlf", "true\r"},
      {"split", "a=b"},
      {"empty", ""},
      {"no equals sign", "<absent>"},
      {"dup", "second"},
      {"Tab\tkey", "\tv"},
      {"last", "unterminated"},
      {"missing", "<absent>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.value, Entry(c.key));
  }
  // Loading again replaces every entry; an unreadable file changes nothing.
  std::ofstream(path, std::ios::binary) << "only=1\n";
  ASSERT_TRUE(settings::LoadDebugDatabaseFile(path));
  EXPECT_EQ("<absent>", Entry("split"));
  EXPECT_EQ("1", Entry("only"));
  EXPECT_FALSE(settings::LoadDebugDatabaseFile(path + ".missing"));
  EXPECT_EQ("1", Entry("only"));
  std::remove(path.c_str());
}

TEST_F(DebugDatabaseTest, SettersAndConcurrentReaders) {
  EXPECT_EQ("false", Entry("Sonolith.DisableQELAudioFile", "false"));
  settings::SetDebugEntry("Sonolith.DisableQELAudioFile", "true");
  EXPECT_EQ("true", Entry("Sonolith.DisableQELAudioFile", "false"));
  settings::RemoveDebugEntry("Sonolith.DisableQELAudioFile");
  EXPECT_EQ("false", Entry("Sonolith.DisableQELAudioFile", "false"));

  std::vector<std::thread> threads;
  std::atomic<bool> bad{false};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&bad, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t == 0) {
          settings::SetDebugEntry("shared", i % 2 ? "true" : "false");
        } else {
          std::string v = Entry("shared", "false");
          if (v != "true" && v != "false") bad = true;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(bad);
}

TEST(TimeLogTest, EntriesGoToTheFileAndMemoryInOrder) {
  std::string path = TempPath("time.log");
  std::remove(path.c_str());
  settings::SetTimeLogPath(path);
  settings::ClearTimeLogEntries();
  qelcore::debug::GlobalTimeMeasurement::IntermediateMeasurementWithLogging(
      "StartupTime", "Start Initializing Sonolith");
  double later = qelcore::debug::GlobalTimeMeasurement::IntermediateMeasurementWithLogging(
      "StartupTime", "Finish Initializing Sonolith");
  EXPECT_GE(later, 0.0);
  EXPECT_EQ("StartupTime\tStart Initializing Sonolith\nStartupTime\tFinish Initializing Sonolith\n",
            Slurp(path));
  auto entries = settings::TimeLogEntries();
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ("StartupTime", entries[0].category);
  EXPECT_EQ("Start Initializing Sonolith", entries[0].message);
  EXPECT_EQ("Finish Initializing Sonolith", entries[1].message);
  // Without a file the entries are still kept.
  settings::SetTimeLogPath("");
  qelcore::debug::GlobalTimeMeasurement::IntermediateMeasurementWithLogging(nullptr, nullptr);
  EXPECT_EQ(3u, settings::TimeLogEntries().size());
  settings::ClearTimeLogEntries();
  EXPECT_TRUE(settings::TimeLogEntries().empty());
  std::remove(path.c_str());
}

class AssertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = TempPath("assert.log");
    std::remove(path_.c_str());
    settings::SetAssertLogPath(path_);
    settings::ClearAssertReports();
  }
  void TearDown() override {
    settings::SetAssertOnce(false);
    settings::SetAssertLogPath("");
    settings::ClearAssertReports();
    std::remove(path_.c_str());
  }
  bool Report(std::atomic<bool>& flag, const char* message) {
    return qelcore::debug::BreakAfterAssertDialog(flag, "false", message, __FILE__, __LINE__,
                                                  "Caller", true);
  }
  std::string path_;
};

TEST_F(AssertTest, ReportsAreAppendedWithALineFeedUntilSuppressed) {
  std::atomic<bool> flag{false};
  EXPECT_FALSE(Report(flag, "first\r\n")) << "no debugger is attached";
  EXPECT_FALSE(flag) << "without assert-once the flag stays as it was";
  EXPECT_FALSE(Report(flag, "second"));
  EXPECT_EQ("first\r\n\nsecond\n", Slurp(path_));
  EXPECT_EQ((std::vector<std::string>{"first\r\n", "second"}), settings::AssertReports());

  // With assert-once the first report sets the flag and later ones are skipped.
  settings::SetAssertOnce(true);
  std::atomic<bool> once{false};
  EXPECT_FALSE(Report(once, "third"));
  EXPECT_TRUE(once);
  EXPECT_FALSE(Report(once, "fourth"));
  EXPECT_EQ(3u, settings::AssertReports().size());
  EXPECT_EQ("first\r\n\nsecond\nthird\n", Slurp(path_));
  // A flag that is already set is never reported, whatever the setting.
  settings::SetAssertOnce(false);
  std::atomic<bool> preset{true};
  EXPECT_FALSE(Report(preset, "fifth"));
  EXPECT_EQ(3u, settings::AssertReports().size());
}

TEST_F(AssertTest, AReportOnceFlagReportsOnceAmongManyThreads) {
  settings::SetAssertOnce(true);
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> flag{false};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        Report(flag, "together");
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_TRUE(flag);
  }
  EXPECT_EQ(20u, settings::AssertReports().size());
}

TEST(DebuggerTest, SeesATracerAttachAndDetach) {
  EXPECT_FALSE(qelcore::debug::IsDebuggerAttached());
  // A child reports what it sees before and after this process attaches to it.
  int toChild[2], toParent[2];
  ASSERT_EQ(0, ::pipe(toChild));
  ASSERT_EQ(0, ::pipe(toParent));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char go;
    char before = qelcore::debug::IsDebuggerAttached() ? '1' : '0';
    if (::write(toParent[1], &before, 1) != 1 || ::read(toChild[0], &go, 1) != 1) ::_exit(3);
    char after = qelcore::debug::IsDebuggerAttached() ? '1' : '0';
    ::_exit(::write(toParent[1], &after, 1) == 1 ? 0 : 4);
  }
  char answer[2] = {};
  ASSERT_EQ(1, ::read(toParent[0], &answer[0], 1));
  bool traced = ::ptrace(PTRACE_SEIZE, child, nullptr, nullptr) == 0;
  char go = 'g';
  ASSERT_EQ(1, ::write(toChild[1], &go, 1));
  ASSERT_EQ(1, ::read(toParent[0], &answer[1], 1));
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
  EXPECT_EQ('0', answer[0]);
  if (!traced) GTEST_SKIP() << "this system does not allow tracing a child";
  EXPECT_EQ('1', answer[1]);
}

class ProfilerTest : public ::testing::Test {
 protected:
  void TearDown() override { settings::SetProfiling(false); }
};

TEST_F(ProfilerTest, ProfilingSwitchAndVolume) {
  auto& manager = qelcore::debug::CodeProfilerManager::Get();
  settings::SetProfiling(true);
  EXPECT_TRUE(manager.IsConditionalProfiling());
  EXPECT_GE(manager.GetProfilingVolume(), qelcore::debug::CodeProfilerManager::kDefaultVolume);
  settings::SetProfiling(false);
  EXPECT_FALSE(manager.IsConditionalProfiling());
  EXPECT_LT(manager.GetProfilingVolume(), qelcore::debug::CodeProfilerManager::kDefaultVolume);
}

TEST_F(ProfilerTest, ScopesAreCountedAndTimedIntoTheirLog) {
  auto& manager = qelcore::debug::CodeProfilerManager::Get();
  qelcore::debug::ProfileDataLogRef log = manager.CreateNewProfileDataLog("TestTransfer", 50);
  EXPECT_EQ("TestTransfer", log->Name());
  EXPECT_EQ(50, log->Volume());
  EXPECT_EQ(0u, log->Calls());
  for (int i = 0; i < 3; ++i) {
    qelcore::debug::CodeProfiler scope(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(3u, log->Calls());
  EXPECT_GE(log->TotalNanoseconds(), 6'000'000u);
  EXPECT_LT(log->TotalNanoseconds(), 10'000'000'000u);
  { qelcore::debug::CodeProfiler empty{qelcore::debug::ProfileDataLogRef()}; }
  // The manager keeps the log for the process.
  bool kept = false;
  for (auto& each : manager.Logs()) kept |= each.get() == log.get();
  EXPECT_TRUE(kept);
}

}  // namespace
