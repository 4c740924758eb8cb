#include "qelcore/debug_log.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qelcore/settings.h"

namespace {

namespace settings = qelcore::settings;
using qelcore::debug::Log;
using qelcore::debug::LogLevel;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "qelcore_debug_log_test_" + std::to_string(::getpid()) + ".log";
    std::remove(path_.c_str());
  }
  void TearDown() override {
    settings::SetDebugLogPath("");
    settings::SetDebugLogLevel(LogLevel::Warning);
    std::remove(path_.c_str());
  }
  std::string path_;
};

TEST_F(DebugLogTest, TheFileTakesTheLevelsUpToItsOwn) {
  Log(LogLevel::Error, "before", "no file yet");
  settings::SetDebugLogPath(path_);
  // The default level is Warning.
  for (LogLevel level :
       {LogLevel::Error, LogLevel::Warning, LogLevel::Info, LogLevel::Debug, LogLevel::Trace}) {
    Log(level, "cat", "default");
  }
  settings::SetDebugLogLevel(LogLevel::Trace);
  Log(LogLevel::Trace, "a.b", "with spaces and = signs");
  settings::SetDebugLogLevel(LogLevel::Error);
  Log(LogLevel::Warning, "cat", "dropped");
  EXPECT_EQ(
      "Error\tcat\tdefault\n"
      "Warning\tcat\tdefault\n"
      "Trace\ta.b\twith spaces and = signs\n",
      Slurp(path_));
  EXPECT_TRUE(qelcore::debug::IsLogWanted(LogLevel::Error));
  EXPECT_FALSE(qelcore::debug::IsLogWanted(LogLevel::Warning));
  settings::SetDebugLogPath("");
  EXPECT_FALSE(qelcore::debug::IsLogWanted(LogLevel::Error));
}

TEST_F(DebugLogTest, ListenersSeeEveryLevelUntilRemoved) {
  struct Message {
    LogLevel level;
    std::string category, text;
  };
  std::vector<Message> seen;
  const auto id = qelcore::debug::AddLogListener(
      [&seen](LogLevel level, std::string_view category, std::string_view text) {
        seen.push_back({level, std::string(category), std::string(text)});
        // A listener that logs does not hear itself.
        Log(LogLevel::Error, "listener", "echo");
      });
  EXPECT_NE(0u, id);
  EXPECT_TRUE(qelcore::debug::IsLogWanted(LogLevel::Trace));
  Log(LogLevel::Trace, "t", "one");
  Log(LogLevel::Error, "e", "two");
  qelcore::debug::RemoveLogListener(id);
  Log(LogLevel::Error, "e", "after");
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(LogLevel::Trace, seen[0].level);
  EXPECT_EQ("t", seen[0].category);
  EXPECT_EQ("one", seen[0].text);
  EXPECT_EQ(LogLevel::Error, seen[1].level);
  EXPECT_EQ("two", seen[1].text);
  EXPECT_FALSE(qelcore::debug::IsLogWanted(LogLevel::Trace));
  qelcore::debug::RemoveLogListener(id);  // removing twice is harmless
}

TEST_F(DebugLogTest, ConcurrentMessagesStayWholeLines) {
  settings::SetDebugLogPath(path_);
  std::atomic<int> heard{0};
  const auto id = qelcore::debug::AddLogListener(
      [&heard](LogLevel, std::string_view, std::string_view) { heard.fetch_add(1); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) Log(LogLevel::Error, "thread", std::string(50, char('a' + t)));
    });
  }
  for (auto& thread : threads) thread.join();
  qelcore::debug::RemoveLogListener(id);
  EXPECT_EQ(1600, heard.load());
  std::istringstream lines(Slurp(path_));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_EQ(std::string("Error\tthread\t").size() + 50, line.size()) << line;
    EXPECT_EQ(std::string(50, line.back()), line.substr(line.size() - 50));
  }
  EXPECT_EQ(1600, count);
}

TEST(DebugLogLevelTest, NamesInAnyLetterCase) {
  struct Case {
    const char* text;
    std::optional<LogLevel> level;
  } cases[] = {
      {"Error", LogLevel::Error}, {"warning", LogLevel::Warning}, {"INFO", LogLevel::Info},
      {"dEbUg", LogLevel::Debug}, {"trace", LogLevel::Trace},     {"", std::nullopt},
      {"2", std::nullopt},        {"info ", std::nullopt},        {"verbose", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.level, qelcore::debug::ParseLogLevel(c.text));
    if (c.level) {
      EXPECT_EQ(c.level, qelcore::debug::ParseLogLevel(qelcore::debug::LogLevelName(*c.level)));
    }
  }
}

}  // namespace
