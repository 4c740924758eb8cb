// A worker process of `sonolith check`: one started plug-in instance, several
// checker threads, as a host opens many files at once. It reads job lines on
// one pipe and answers on another (protocol.h).
#pragma once

#include <string>
#include <vector>

#include "plugin_client.h"

namespace sonolith_host {

struct WorkerSetup {
  int in = -1;   // job lines from the parent
  int out = -1;  // messages to the parent
  int threads = 1;
  unsigned configurations = 0;
  bool json = false;  // the records are wanted as JSON, otherwise as text
  bool hash = false;  // each file's bytes are hashed
};

// The worker's body: starts the plug-in, checks the files it is sent (by
// their index in files) and answers each. Returns the process's exit status.
int WorkerMain(Plugin& plugin, const std::vector<std::string>& files, const WorkerSetup& setup);

}  // namespace sonolith_host
