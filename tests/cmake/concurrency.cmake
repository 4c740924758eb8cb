# Sixteen threads through the plug-in, once per reader configuration (the keys
# are process-wide). scripts/test.sh also runs these in a ThreadSanitizer tree
# (SONOLITH_TSAN) with the suppressions of tests/tsan.supp; that run is what
# they are for, so they sit outside the quick loop.
sonolith_plugin_test(plugin_concurrency_test plugin_concurrency_test.cpp
  LIBS qelplatform sonolith_host_client LABELS slow concurrency)
foreach(keys file-model decoder)
  add_test(NAME plugin_concurrency_test_${keys} COMMAND plugin_concurrency_test)
  get_test_property(plugin_concurrency_test ENVIRONMENT environment)
  get_test_property(plugin_concurrency_test LABELS labels)
  set_tests_properties(plugin_concurrency_test_${keys} PROPERTIES LABELS "${labels}"
    ENVIRONMENT "${environment};SONOLITH_READER_KEYS=${keys}")
endforeach()
