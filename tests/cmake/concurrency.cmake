# Sixteen threads through the plug-in, once per reader configuration (the keys
# are process-wide). scripts/test.sh also runs these in a ThreadSanitizer tree
# (SONOLITH_TSAN) with the suppressions of tests/tsan.supp.
sonolith_plugin_test(plugin_concurrency_test ${CMAKE_CURRENT_LIST_DIR}/../plugin_concurrency_test.cpp
  LIBS qelplatform sonolith_host_client)
if(TARGET plugin_concurrency_test)
  if(TARGET bellwort)
    add_dependencies(plugin_concurrency_test bellwort)
  endif()
  set_tests_properties(plugin_concurrency_test PROPERTIES LABELS concurrency)
  foreach(keys file-model decoder)
    add_test(NAME plugin_concurrency_test_${keys} COMMAND plugin_concurrency_test)
    get_test_property(plugin_concurrency_test ENVIRONMENT environment)
    set_tests_properties(plugin_concurrency_test_${keys} PROPERTIES LABELS concurrency
      ENVIRONMENT "${environment};SONOLITH_READER_KEYS=${keys}")
  endforeach()
endif()
