// The tool's commands: one entry each, defined in the command's own file.
#include "command.h"

namespace sonolith_host {

extern const Command kFormatsCommand;
extern const Command kInfoCommand;
extern const Command kDecodeCommand;
extern const Command kCheckCommand;
extern const Command kMergeCommand;

const Command* const kCommands[] = {
    &kFormatsCommand,
    &kInfoCommand,
    &kDecodeCommand,
    &kCheckCommand,
    &kMergeCommand,
};
const size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

}  // namespace sonolith_host
