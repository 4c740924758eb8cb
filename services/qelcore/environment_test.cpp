// The settings that come from the environment are read once, at first use, so
// they are checked in a child process started with those variables.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kav/kav.h"
#include "qelcore/debug_log.h"
#include "qelcore/qelcore.h"
#include "qelcore/settings.h"

extern char** environ;

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Directory() {
  const char* dir = std::getenv("QELCORE_ENV_CHILD_DIR");
  return dir ? dir : "";
}

// Runs only inside the child that EnvironmentTest starts.
TEST(EnvironmentChild, SettingsComeFromTheEnvironment) {
  if (Directory().empty()) GTEST_SKIP() << "runs only as the child of EnvironmentTest";
  using qelcore::utility::ToByteString;
  auto value = qelcore::debug::DebugDatabase::Instance().GetEntry(
      ToByteString("Sonolith.DisableQELAudioFile"), ToByteString("absent"));
  EXPECT_EQ("true ", std::string(value.begin(), value.end()));
  value = qelcore::debug::DebugDatabase::Instance().GetEntry(ToByteString("#hidden"),
                                                             ToByteString("absent"));
  EXPECT_EQ("absent", std::string(value.begin(), value.end()));

  qelcore::WString text;
  EXPECT_TRUE(qelcore::config::Localizer::Get().GetLocalizedString(text, "$$$/Name=AIFF"));
  EXPECT_EQ(qelcore::utility::UTF8to16("AIFF-Datei"), text);

  qelcore::debug::GlobalTimeMeasurement::IntermediateMeasurementWithLogging("StartupTime", "one");
  EXPECT_EQ("StartupTime\tone\n", Slurp(Directory() + "/time.log"));

  std::atomic<bool> flag{false};
  qelcore::debug::BreakAfterAssertDialog(flag, "false", "boom", __FILE__, __LINE__, "f", true);
  EXPECT_TRUE(flag) << "QEL_ASSERT_ONCE=true sets the flag";
  EXPECT_EQ("boom\n", Slurp(Directory() + "/assert.log"));

  // The debug log's file takes messages up to QEL_DEBUG_LOG_LEVEL (Debug).
  qelcore::debug::Log(qelcore::debug::LogLevel::Debug, "child", "kept");
  qelcore::debug::Log(qelcore::debug::LogLevel::Trace, "child", "dropped");
  EXPECT_EQ("Debug\tchild\tkept\n", Slurp(Directory() + "/debug.log"));

  auto& manager = qelcore::debug::CodeProfilerManager::Get();
  EXPECT_TRUE(manager.IsConditionalProfiling());
  EXPECT_EQ(qelcore::debug::CodeProfilerManager::kDefaultVolume, manager.GetProfilingVolume());
  auto log = manager.CreateNewProfileDataLog("ChildTransfer",
                                             qelcore::debug::CodeProfilerManager::kDefaultVolume);
  { qelcore::debug::CodeProfiler scope(log); }
  { qelcore::debug::CodeProfiler scope(log); }

  EXPECT_EQ(1000u, qelcore::settings::AllocLimit());
  EXPECT_THROW(qelcore::utility::SmallBlockAllocator::Allocate(1001), std::bad_alloc);
  qelcore::settings::SetAllocLimit(0);

  EXPECT_TRUE(KAV::Feature::MultipleSequences());
  // The setters override the environment.
  qelcore::settings::SetMultipleSequences(false);
  EXPECT_FALSE(KAV::Feature::MultipleSequences());
}

TEST(EnvironmentTest, ChildProcessSeesEverySetting) {
  std::string dir = ::testing::TempDir() + "qelcore_env_" + std::to_string(::getpid());
  ASSERT_EQ(0, ::system(("mkdir -p '" + dir + "'").c_str()));
  std::ofstream(dir + "/db.txt", std::ios::binary)
      << "#hidden=1\nSonolith.DisableQELAudioFile=true \n";
  std::ofstream(dir + "/l10n.txt", std::ios::binary) << "$$$/Name=AIFF-Datei\n";
  std::remove((dir + "/time.log").c_str());
  std::remove((dir + "/assert.log").c_str());
  std::remove((dir + "/debug.log").c_str());

  std::vector<std::string> variables = {
      "QELCORE_ENV_CHILD_DIR=" + dir,
      "QEL_DEBUG_DATABASE=" + dir + "/db.txt",
      "QEL_LOCALIZATION=" + dir + "/l10n.txt",
      "QEL_TIME_LOG=" + dir + "/time.log",
      "QEL_ASSERT_LOG=" + dir + "/assert.log",
      "QEL_ASSERT_ONCE=true",
      "QEL_PROFILING=true",
      "QEL_ALLOC_LIMIT=1000",
      "KAV_MULTIPLE_SEQUENCES=true",
      "QEL_DEBUG_LOG=" + dir + "/debug.log",
      "QEL_DEBUG_LOG_LEVEL=debug",
  };
  std::vector<char*> environment;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "QEL", 3) != 0 && std::strncmp(*e, "KAV_", 4) != 0)
      environment.push_back(*e);
  }
  for (auto& v : variables) environment.push_back(v.data());
  environment.push_back(nullptr);

  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=EnvironmentChild.*";
  char* argv[] = {program.data(), filter.data(), nullptr};
  std::string errors = dir + "/stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir + "/stdout.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = 0;
  ASSERT_EQ(0, posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environment.data()));
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  std::string output = Slurp(dir + "/stdout.txt");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output << Slurp(errors);
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  // At exit the profile log is summarised on standard error.
  EXPECT_NE(Slurp(errors).find("profile ChildTransfer: 2 calls"), std::string::npos)
      << Slurp(errors);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
