// The statuses of `sonolith check`: a file's, and each configuration's
// outcome, with one row per file status for everything the tool says of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sonolith_host {

// The verdict on a file, from the worst of what its configurations found:
// a difference from every peer (or between its own sequential read and its
// reads at a position) in any configuration; else a difference from one
// peer of two that read it; else the default configuration's refusal of a
// file a peer reads; else agreement with every peer that reads it. A file no
// peer reads, one whose worker died or hung, and one the environment kept
// from being checked (no descriptor or no memory left) have their own.
enum class FileStatus : uint8_t {
  Agree = 0,
  Differ = 1,
  RefusedByPlugin = 2,
  NoPeer = 3,
  Crashed = 4,
  TimedOut = 5,
  NotChecked = 6,
  NotServed = 7,  // the only configuration checked turned the file away as outside its scope
  Disputed = 8,   // the plug-in decodes it as one peer does and not as the other
};
constexpr int kFileStatusCount = 9;

// What one configuration made of the file, against the peers.
enum class Outcome : uint8_t {
  NotChecked,  // not asked for
  Agrees,
  Differs,    // served, and a peer decodes it otherwise (samples, frame count, a read)
  Refused,    // turned away while a peer reads it
  NotServed,  // turned away, as its documented scope says it must (file-model and compressed data)
  NoPeer,     // served or not, no peer reads the file to compare with
  Disputed,   // served, and decoded as one peer decodes it and not as the other
};

// One file status: its word in the records and the closing table, its key
// in the JSON summary, whether it fails a run by default and the exit
// status it fails one with, and what it means, for the help.
struct StatusRow {
  FileStatus status;
  const char* word;  // "no peer"
  const char* key;   // "noPeer"
  bool fails;        // fails the run unless a baseline accepts it
  int exitStatus;    // the run's exit status when it fails it (--fail-on too)
  const char* meaning;
};
// Every status once, in the closing table's order.
extern const StatusRow kStatuses[kFileStatusCount];
const StatusRow& StatusRowOf(FileStatus status);

// "agree", "differ", "refused", "no peer", "crashed", "timed out", "not
// checked", "not served" or "disputed".
const char* StatusWord(FileStatus status);
// The status a word names, with '-' for its spaces ("no-peer") or as the
// records write it ("no peer"); nothing for a word that names none.
std::optional<FileStatus> StatusNamed(std::string_view word);
// "agrees", "differs", "refused", "not served", "no peer", "disputed" or
// "not checked".
const char* OutcomeWord(Outcome outcome);
// True when a file of this status fails the run by default (exit status 4
// or 5, or the environment's).
bool FailsTheRun(FileStatus status);

}  // namespace sonolith_host
