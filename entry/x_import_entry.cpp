// The plug-in's one exported function and its loader hook.
#include <cstdint>

#include "entry/startup.h"
#include "hostsdk/zu_import_module.h"
#include "importer/sonolith.h"
#include "osloader/osloader.h"

extern "C" __attribute__((visibility("default"))) int32_t xImportEntry(int32_t selector,
                                                                       void* hostParameters,
                                                                       void* param1, void* param2) {
  return ZuImportModule<Sonolith::Sonolith>::ImportEntry(selector, hostParameters, param1, param2);
}

namespace {

// Runs when the library is loaded: the plug-in creates no threads and wants no
// thread attach or detach notifications. Any address inside the library names it.
__attribute__((constructor)) void OnLibraryLoad() {
  DisableThreadLibraryCalls(reinterpret_cast<const void*>(&OnLibraryLoad));
}

}  // namespace
