// SIGINT and SIGTERM during `sonolith check`: the handler notes the signal
// and wakes the parent's poll through a pipe, so that a signal that arrives
// between two polls is not missed. The run then stops its workers and reports
// what finished.
#pragma once

namespace sonolith_host {

// Installs the handlers for the run and puts the previous ones back after it.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
};

// The signal that came during the run, or 0.
int StopSignal();
// Forgets the signal, once the run has answered it.
void ClearStopSignal();
// The read end of the pipe the handler writes to; -1 outside a run.
int StopSignalFd();
// In a worker process: closes the parent's pipe, and SIGINT (a terminal's ^C
// reaches the whole process group) is left to the parent.
void LeaveStopSignalsToTheParent();

}  // namespace sonolith_host
