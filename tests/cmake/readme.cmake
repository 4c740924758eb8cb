# README's sessions for users, run as written with this build's tool.
sonolith_plugin_test(readme_examples_test readme_examples_test.cpp)
if(TARGET readme_examples_test)
  add_dependencies(readme_examples_test sonolith_tool)
endif()
