// The end of a command's standard output, as the tools around it end theirs.
#pragma once

#include <string>

namespace sonolith_host {

// Notes the reason of a write to standard output that failed since the last
// call, while errno still holds it: call it after each piece of output.
void NoteStandardOutputError();

// Flushes standard output and returns status when everything written reached
// it. A write that failed is named with the system's reason on standard error
// ("No space left on device") and gives exit status 3. A reader that closed
// the pipe (`| head -1`) ends the process quietly by SIGPIPE, the status a
// shell expects, even where SIGPIPE was inherited as ignored.
int FinishStandardOutput(int status);

// Replaces the file at path with text, whole or not at all: written to a new
// file beside it (mode 0644), synced, then renamed over it. Returns 0, or
// the errno of what failed (the new file is then removed).
int ReplaceFileWith(const std::string& path, const std::string& text);

}  // namespace sonolith_host
