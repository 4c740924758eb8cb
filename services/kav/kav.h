// The host's core library.
#pragma once

namespace KAV::Feature {

// True when the host wants a file of more than two channels offered as one
// single-channel stream per channel (KAV_MULTIPLE_SEQUENCES, or
// qelcore::settings::SetMultipleSequences).
bool MultipleSequences();

}  // namespace KAV::Feature
