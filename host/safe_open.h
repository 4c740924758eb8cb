// Opening a file the tool reads itself (a header sniff, a compression type, a
// peer's input) so that a FIFO, a device or a folder in its place never
// blocks the tool: the open does not wait (O_NONBLOCK), and what it opened
// must be a regular file (fstat) before anything is read.
#pragma once

#include <string>

namespace sonolith_host {

struct OpenedFile {
  int fd = -1;      // open for reading, blocking again, close-on-exec; -1 on failure
  int error = 0;    // errno of the failure, or 0
  std::string why;  // the failure in words: "not a regular file (FIFO)", strerror, ...
  long long size = 0;
};

// Opens path for reading when it is a regular file. The caller closes fd.
OpenedFile OpenRegularFile(const std::string& path);

// True for the errno values that say the process or the system has run out
// of descriptors or memory, so that a failure is the environment's, not the file's.
bool IsResourceError(int error);

// True when this process cannot open one more descriptor right now: the check
// after a failed open whose cause the failing code did not say.
bool DescriptorsExhausted();

}  // namespace sonolith_host
