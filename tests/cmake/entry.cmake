# The plug-in boundary through the real libsonolith.so.
if(TARGET sonolith)
  sonolith_test(entry_plugin_test ${CMAKE_CURRENT_LIST_DIR}/../entry_plugin_test.cpp
    LIBS sonolith_host_client qelplatform hostsdk)
  if(TARGET entry_plugin_test)
    add_dependencies(entry_plugin_test sonolith)
    target_compile_definitions(entry_plugin_test PRIVATE
      SONOLITH_TEST_PLUGIN_PATH="$<TARGET_FILE:sonolith>")
  endif()
endif()
