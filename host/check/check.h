// The check command: every AIFF/AIFF-C file under the given paths goes through
// the plug-in in each of its reader configurations and is compared, frame by
// frame, with libsndfile and FFmpeg. Its verdict follows what a host gets in
// the default configuration.
#pragma once

#include "cli.h"
#include "options.h"

namespace sonolith_host {

// Seconds a file may take before its worker is killed and the file is named
// as timed out; --timeout changes it, 0 waits for ever.
constexpr int kDefaultTimeoutSeconds = 600;

// plugin is loaded but not started: each worker process starts its own
// instance. Returns the exit status.
int RunCheck(Plugin& plugin, const Options& options);

}  // namespace sonolith_host
