# Requests a host gets wrong (odd positions and sizes, missing files), through
# the real plug-in in every reader configuration; allocation failures swept
# over every request, with a failing allocator of the test's own.
sonolith_plugin_test(request_faults_test request_faults_test.cpp
  LIBS sonolith_host_client qelplatform)
sonolith_plugin_test(allocation_sweep_test allocation_sweep_test.cpp support/failing_allocator.cpp
  LIBS sonolith_host_client qelplatform)
