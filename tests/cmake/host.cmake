# End-to-end tests of the reference host: they run build/sonolith itself.
sonolith_test(host_cli_test ${CMAKE_CURRENT_LIST_DIR}/../host_cli_test.cpp
  LIBS sonolith_host_client PkgConfig::TEST_SNDFILE)
if(TARGET host_cli_test)
  target_include_directories(host_cli_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  # The test drives the tool, which loads the plug-in beside it.
  add_dependencies(host_cli_test sonolith_tool)
  if(TARGET sonolith)
    add_dependencies(host_cli_test sonolith)
  endif()
endif()
