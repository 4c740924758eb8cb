// The end of a command's standard output, as the tools around it end theirs.
#pragma once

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

}  // namespace sonolith_host
