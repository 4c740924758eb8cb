# The reference host under faults and odd input: names that are not UTF-8,
# output that cannot be written, signals during a decode, very wide files.
sonolith_plugin_test(host_faults_test host_faults_test.cpp
  LIBS sonolith_host_client qelplatform)
target_include_directories(host_faults_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
add_dependencies(host_faults_test sonolith_tool)
