#include "kav/kav.h"

#include <atomic>

#include "qelcore/internal.h"
#include "qelcore/settings.h"

namespace {
std::atomic<bool>& MultipleSequencesSlot() {
  static std::atomic<bool> on{qelcore::internal::EnvironmentIsTrue("KAV_MULTIPLE_SEQUENCES")};
  return on;
}
}  // namespace

namespace KAV::Feature {
bool MultipleSequences() { return MultipleSequencesSlot().load(std::memory_order_relaxed); }
}  // namespace KAV::Feature

namespace qelcore::settings {
void SetMultipleSequences(bool on) { MultipleSequencesSlot().store(on, std::memory_order_relaxed); }
}  // namespace qelcore::settings
