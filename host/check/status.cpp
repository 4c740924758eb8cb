/*
 * Keeps what the tool says of each file status in one table, and answers questions about a status
 * by looking up its row. Words, summary keys, failure flags and exit statuses all come from that
 * table, so they cannot drift apart between the text and JSON output. Configuration outcomes have
 * no table and get their words from a switch.
 */
#include "status.h"

#include <string>

#include "cli.h"

namespace sonolith_host {

// The order is that of the printed columns, not of the enum values: Disputed is 8 but stands
// third. Look rows up by status, never by index. A new status needs kFileStatusCount raised and a
// row here, since a row left out would be zero-filled, with a null word.
const StatusRow kStatuses[kFileStatusCount] = {
    {FileStatus::Agree, "agree", "agree", false, kExitOk,
     "every peer that reads it decodes it alike, and its reads at random positions deliver what "
     "its sequential read did"},
    {FileStatus::Differ, "differ", "differ", true, kExitDisagreement,
     "some configuration decodes it otherwise than every peer, beyond the codec's tolerance, or "
     "a read at a position delivers otherwise"},
    {FileStatus::Disputed, "disputed", "disputed", true, kExitDisagreement,
     "it decodes as one peer does and not as the other"},
    {FileStatus::RefusedByPlugin, "refused", "refused", true, kExitDisagreement,
     "the default configuration turns away a file a peer reads"},
    {FileStatus::NoPeer, "no peer", "noPeer", false, kExitDisagreement,
     "neither peer reads it as AIFF"},
    {FileStatus::NotServed, "not served", "notServed", false, kExitDisagreement,
     "the configuration checked turns it away as its scope says it must (file-model and "
     "compressed AIFF-C)"},
    {FileStatus::Crashed, "crashed", "crashed", true, kExitCrashed,
     "its check killed the worker holding it alone"},
    {FileStatus::TimedOut, "timed out", "timedOut", true, kExitCrashed,
     "its check ran past --timeout alone in a fresh worker"},
    {FileStatus::NotChecked, "not checked", "notChecked", true, kExitOutOfResources,
     "no descriptor, thread or memory was left to check it"},
};

const StatusRow& StatusRowOf(FileStatus status) {
  for (const StatusRow& row : kStatuses) {
    if (row.status == status) return row;
  }
  return kStatuses[0];
}

const char* StatusWord(FileStatus status) { return StatusRowOf(status).word; }

std::optional<FileStatus> StatusNamed(std::string_view word) {
  for (const StatusRow& row : kStatuses) {
    std::string dashed = row.word;
    // "timed out" is matched as "timed out" or "timed-out"; case counts, and the JSON key
    // "timedOut" is not accepted.
    for (char& c : dashed) c = c == ' ' ? '-' : c;
    if (word == row.word || word == dashed) return row.status;
  }
  return std::nullopt;
}

const char* OutcomeWord(Outcome outcome) {
  // Without a default case, compilers that warn about switches can point out an outcome added
  // without a word.
  switch (outcome) {
    case Outcome::NotChecked: return "not checked";
    case Outcome::Agrees: return "agrees";
    case Outcome::Differs: return "differs";
    case Outcome::Refused: return "refused";
    case Outcome::NotServed: return "not served";
    case Outcome::NoPeer: return "no peer";
    case Outcome::Disputed: return "disputed";
  }
  return "";
}

bool FailsTheRun(FileStatus status) { return StatusRowOf(status).fails; }

}  // namespace sonolith_host
