# End-to-end tests of the reference host: they run build/sonolith itself. The
# slow parts: the install test runs cmake --install and cpack on this build
# tree, and the RF64 test writes a WAV of more than 4 GiB. The example host
# that the install test compiles loads this tree's plug-in, so it is compiled
# under the same sanitizer (SONOLITH_HOST_CFLAGS).
set(host_cflags "")
if(SONOLITH_SANITIZE)
  set(host_cflags "-fsanitize=address,undefined")
elseif(SONOLITH_TSAN)
  set(host_cflags "-fsanitize=thread")
endif()
sonolith_plugin_test(host_cli_test host_cli_test.cpp
  LIBS sonolith_host_client PkgConfig::SNDFILE
  SLOW_CASES HostCli.InstallsIntoAPrefixAndPackages:HostCli.PackagesPassLintian:HostCli.DecodePastTheWavLimitWritesRf64
  SHARDS 4
  ENVIRONMENT "SONOLITH_CMAKE=${CMAKE_COMMAND}" "SONOLITH_CPACK=${CMAKE_CPACK_COMMAND}"
              "SONOLITH_HOST_CFLAGS=${host_cflags}")
target_include_directories(host_cli_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)

# A plug-in in front of the real one that crashes on some files and skews a
# sample of others, for the tests of a host that outlives a faulty plug-in.
add_library(sonolith_crash_probe MODULE support/crash_probe_plugin.cpp)
target_compile_options(sonolith_crash_probe PRIVATE ${SONOLITH_WARNINGS})
target_link_libraries(sonolith_crash_probe PRIVATE hostsdk ${CMAKE_DL_LIBS})
set_target_properties(sonolith_crash_probe PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden)
# The test drives the tool, which loads the plug-in beside it, and the probe.
add_dependencies(host_cli_test sonolith_tool sonolith_crash_probe)
