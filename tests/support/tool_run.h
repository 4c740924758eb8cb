// Running the build's tool as a child process in the end-to-end tests: its
// standard output on a descriptor of the test's or in a file, standard error
// in a file, none of this process's platform settings passed on.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tool_paths.h"

namespace tool_run {

// A run of the tool: its wait status as waitpid gives it, and what it wrote.
struct ToolRun {
  int wstatus = -1;
  std::string out;  // empty when standard output went elsewhere than a file
  std::string err;
  bool Exited(int status) const { return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == status; }
  bool Signalled(int signal) const { return WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == signal; }
};

// Starts prefix... tool --plugin PLUGIN args... with its standard output on
// outFd (the file dir/stdout.txt when -1) and standard error in
// dir/stderr.txt; inChild runs in the child before the exec.
inline pid_t Start(const std::string& dir, const std::vector<std::string>& args, int outFd = -1,
                   const std::function<void()>& inChild = {},
                   const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> all = prefix;
  all.insert(all.end(), {tool_paths::ToolPath(), "--plugin", tool_paths::PluginPath()});
  all.insert(all.end(), args.begin(), args.end());
  const std::string outPath = dir + "/stdout.txt", errPath = dir + "/stderr.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    unsetenv("QEL_DEBUG_DATABASE");
    unsetenv("KAV_MULTIPLE_SEQUENCES");
    const int out = outFd >= 0 ? outFd : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    if (inChild) inChild();
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for a tool Start started in dir and collects what it wrote there.
inline ToolRun Finish(const std::string& dir, pid_t pid, bool outToFile = true) {
  ToolRun run;
  waitpid(pid, &run.wstatus, 0);
  if (outToFile) run.out = tool_paths::ReadFile(dir + "/stdout.txt");
  run.err = tool_paths::ReadFile(dir + "/stderr.txt");
  return run;
}

}  // namespace tool_run
