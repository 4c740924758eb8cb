# The plug-in boundary through the real libsonolith.so.
sonolith_plugin_test(entry_plugin_test entry_plugin_test.cpp
  LIBS sonolith_host_client qelplatform hostsdk)
