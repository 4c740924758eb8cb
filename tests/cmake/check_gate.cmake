# `sonolith check` as a CI gate: a library with every kind of trouble in one
# run, a baseline, signals while the output pipe is full, output that cannot
# be written and an address space too small for a worker's threads.
sonolith_plugin_test(check_gate_test check_gate_test.cpp LIBS sonolith_check)
target_include_directories(check_gate_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
add_dependencies(check_gate_test sonolith_tool)
