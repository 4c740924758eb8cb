// Test helper for the tests that drive the real libsonolith.so: the plug-in
// named by SONOLITH_PLUGIN, loaded and started once per test program.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <exception>

#include "host/plugin_client.h"
#include "hostsdk/import_sdk.h"

namespace plugin_fixture {

// The started plug-in, or null when SONOLITH_PLUGIN is unset or the plug-in
// does not load or start; the tests that need it skip then.
inline sonolith_host::Plugin* LoadedPlugin() {
  static sonolith_host::Plugin* plugin = []() -> sonolith_host::Plugin* {
    const char* path = std::getenv("SONOLITH_PLUGIN");
    if (!path) return nullptr;
    try {
      auto* p = new sonolith_host::Plugin(path);
      if (p->Startup() != static_cast<int32_t>(HostResult::StartupOk)) return nullptr;
      return p;
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  return plugin;
}

}  // namespace plugin_fixture
