/*
 * Turns SIGINT and SIGTERM into a stored number and a byte in a pipe, which a poll can wait on.
 * The state is global because a signal handler takes no context, so only one StopSignals may live
 * at a time.
 */
#include "stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cli.h"
#include "safe_open.h"

namespace sonolith_host {

namespace {

int gSignalPipe[2] = {-1, -1};
volatile sig_atomic_t gSignal = 0;
struct sigaction gPreviousInt {};
struct sigaction gPreviousTerm {};

void OnStopSignal(int signo) {
  gSignal = signo;
  // The write may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  const char byte = static_cast<char>(signo);
  if (gSignalPipe[1] >= 0) {
    [[maybe_unused]] ssize_t n = write(gSignalPipe[1], &byte, 1);
  }
  errno = saved;
}

}  // namespace

StopSignals::StopSignals() {
  // Non-blocking, so a full pipe cannot hang the handler. The pipe comes before the handlers: if
  // it fails, nothing has been installed.
  if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (IsResourceError(errno)) throw ResourceError(std::string("pipe: ") + std::strerror(errno));
    throw ToolError(std::string("pipe: ") + std::strerror(errno));
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  // A write to a full pipe that the signal interrupts goes on: the report of
  // what finished is written whole.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &gPreviousInt);
  sigaction(SIGTERM, &action, &gPreviousTerm);
}

StopSignals::~StopSignals() {
  // The old handlers return first, so no signal writes to a closed descriptor.
  sigaction(SIGINT, &gPreviousInt, nullptr);
  sigaction(SIGTERM, &gPreviousTerm, nullptr);
  close(gSignalPipe[0]);
  close(gSignalPipe[1]);
  gSignalPipe[0] = gSignalPipe[1] = -1;
}

int StopSignal() { return gSignal; }

void ClearStopSignal() { gSignal = 0; }

int StopSignalFd() { return gSignalPipe[0]; }

void LeaveStopSignalsToTheParent() {
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_DFL);
  close(gSignalPipe[0]);
  close(gSignalPipe[1]);
}

}  // namespace sonolith_host
