// Test helper for the tests that drive the real libsonolith.so: the plug-in
// named by SONOLITH_PLUGIN (CTest sets it for every test; otherwise the
// build's own plug-in, SONOLITH_TEST_PLUGIN_PATH), loaded and started
// once per test program. A plug-in that does not load or start fails every
// test that needs it; it is never a skip.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "host/plugin_client.h"
#include "hostsdk/import_sdk.h"

namespace plugin_fixture {

namespace detail {
struct Loaded {
  sonolith_host::Plugin* plugin = nullptr;
  std::string failure;  // why plugin is null
};

inline const Loaded& Load() {
  static const Loaded loaded = []() -> Loaded {
    const char* path = std::getenv("SONOLITH_PLUGIN");
#ifdef SONOLITH_TEST_PLUGIN_PATH
    if (!path || !*path) path = SONOLITH_TEST_PLUGIN_PATH;
#endif
    if (!path || !*path)
      return {nullptr, "SONOLITH_PLUGIN is unset: it names the libsonolith.so to test"};
    try {
      auto* p = new sonolith_host::Plugin(path);
      const int32_t started = p->Startup();
      if (started != static_cast<int32_t>(HostResult::StartupOk)) {
        return {nullptr, std::string("the plug-in at ") + path + " answered start-up with " +
                             std::to_string(started)};
      }
      return {p, ""};
    } catch (const std::exception& e) {
      return {nullptr, std::string("the plug-in at ") + path + " did not load: " + e.what()};
    }
  }();
  return loaded;
}
}  // namespace detail

// The started plug-in, or null when it did not load or start.
inline sonolith_host::Plugin* LoadedPlugin() { return detail::Load().plugin; }

// Why LoadedPlugin() is null; "" when it loaded.
inline const std::string& LoadFailure() { return detail::Load().failure; }

}  // namespace plugin_fixture

// Fails the current test (fatally) when the plug-in did not load or start.
#define ASSERT_PLUGIN_LOADED() \
  ASSERT_NE(::plugin_fixture::LoadedPlugin(), nullptr) << ::plugin_fixture::LoadFailure()
