// README's examples for users are what a newcomer types after scripts/main.sh:
// every "$ build-main/sonolith ..." session in a text block of README's user
// sections (before "# For maintainers") runs here, as written, with this
// build's tool standing for build-main/sonolith, from the source folder, and
// prints what README shows after it, standard error included.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/tool_paths.h"

namespace {

struct Command {
  std::string line;  // after "$ "
  std::string expected;
};

// The text blocks of README's user sections, each as its commands with the
// lines shown after each.
std::vector<std::vector<Command>> Sessions(const std::string& readme) {
  std::vector<std::vector<Command>> sessions;
  std::istringstream in(readme);
  std::string line;
  bool inText = false;
  while (std::getline(in, line)) {
    if (line.rfind("# For maintainers", 0) == 0) break;
    if (line.rfind("```", 0) == 0) {
      inText = !inText && line == "```text";
      if (inText) sessions.emplace_back();
      continue;
    }
    if (!inText) continue;
    std::vector<Command>& session = sessions.back();
    if (line.rfind("$ ", 0) == 0) {
      session.push_back({line.substr(2), ""});
    } else if (!session.empty()) {
      session.back().expected += line + "\n";
    }
  }
  return sessions;
}

// A session a newcomer can run as written: every command is the tool that
// scripts/main.sh built, or the shell's ":" that makes a file for it.
bool Runnable(const std::vector<Command>& session) {
  if (session.empty()) return false;
  for (const Command& c : session) {
    if (c.line.rfind("build-main/sonolith ", 0) != 0 && c.line.rfind(": > ", 0) != 0) return false;
  }
  return true;
}

std::string RunShell(const std::string& command) {
  std::string output;
  FILE* pipe = popen(("cd '" + tool_paths::SourceDir() + "' && " + command + " 2>&1").c_str(), "r");
  if (!pipe) return "<popen failed>";
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  pclose(pipe);
  return output;
}

TEST(ReadmeExamples, EveryUserSessionPrintsWhatReadmeShows) {
  const std::string readme = tool_paths::ReadFile(tool_paths::SourceDir() + "/README.md");
  ASSERT_FALSE(readme.empty()) << "README.md not found under " << tool_paths::SourceDir();
  const std::string tool = tool_paths::ToolPath();
  int run = 0;
  for (const std::vector<Command>& session : Sessions(readme)) {
    if (!Runnable(session)) continue;
    for (const Command& c : session) {
      SCOPED_TRACE(c.line);
      std::string command = c.line;
      if (command.rfind("build-main/sonolith ", 0) == 0) {
        command = "'" + tool + "' --plugin '" + tool_paths::PluginPath() + "'" +
                  command.substr(std::string("build-main/sonolith").size());
      }
      EXPECT_EQ(RunShell(command), c.expected);
      ++run;
    }
  }
  EXPECT_GE(run, 3) << "README's user sections show fewer sessions than this test knows of";
  std::filesystem::remove("/tmp/empty.aiff");
}

}  // namespace
