// The verdict of `sonolith check` on one file, once it has been read and
// compared: each configuration's outcome and reason, then the file's status.
#pragma once

#include "check_file.h"

namespace sonolith_host {

// Settles the outcome of every configuration checked, then the file's
// status and reason, from the worst of what the configurations found: a
// difference from every peer (or between its own sequential read and its
// reads at a position) in any configuration; else a difference from one
// peer of two that read it; else the default configuration's refusal of a
// file a peer reads; else agreement with every peer that reads it.
void Verdict(FileResult& result);

}  // namespace sonolith_host
