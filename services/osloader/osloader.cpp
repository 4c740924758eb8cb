#include "osloader/osloader.h"

#include <mutex>
#include <set>

#include <dlfcn.h>

namespace {

struct Registry {
  std::mutex mutex;
  std::set<const void*> modules;
};

Registry& Modules() {
  static Registry* registry = new Registry();
  return *registry;
}

// The load address of the library that contains address, or null.
const void* LibraryBase(const void* address) {
  if (address == nullptr) return nullptr;
  Dl_info info{};
  if (::dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

}  // namespace

bool DisableThreadLibraryCalls(const void* module) {
  const void* base = LibraryBase(module);
  if (base == nullptr) return false;
  Registry& registry = Modules();
  std::lock_guard lock(registry.mutex);
  registry.modules.insert(base);
  return true;
}

bool ThreadLibraryCallsDisabled(const void* module) {
  const void* base = LibraryBase(module);
  if (base == nullptr) return false;
  Registry& registry = Modules();
  std::lock_guard lock(registry.mutex);
  return registry.modules.count(base) != 0;
}
