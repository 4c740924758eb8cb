# Containers at their limits (cut short, impossible rates, many chunks, sparse
# multi-gigabyte files) through the whole plug-in in each reader configuration.
# The multi-gigabyte files are the slow part.
sonolith_plugin_test(container_limits_test container_limits_test.cpp
  LIBS sonolith_host_client qelplatform hostsdk PkgConfig::SNDFILE
  SLOW_CASES ContainerLimits.MultiGigabyteSparseFilesOpen)
