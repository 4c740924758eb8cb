# A file's length in every reader configuration: crafted headers at odds with
# their sound data, FFmpeg's piped AIFF and a sparse file past 4 GiB.
if(TARGET sonolith)
  sonolith_plugin_test(file_length_test ${CMAKE_CURRENT_LIST_DIR}/../file_length_test.cpp
    LIBS sonolith_host_client qelplatform hostsdk PkgConfig::TEST_SNDFILE)
  if(TARGET file_length_test)
    add_dependencies(file_length_test bellwort)
  endif()
endif()
