# The second reader against libsndfile: directly and through the plug-in.
pkg_check_modules(AUDIOFILE_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
sonolith_test(audiofile_oracle_test ${CMAKE_CURRENT_LIST_DIR}/../audiofile_oracle_test.cpp
  LIBS sonolith_wrapper sonolith_aifffile qelplatform sonolith_host_client PkgConfig::AUDIOFILE_SNDFILE)
if(TARGET audiofile_oracle_test AND TARGET sonolith)
  add_dependencies(audiofile_oracle_test sonolith)
endif()

# The second reader's place in the reader chain, through the plug-in.
sonolith_test(audiofile_plugin_test ${CMAKE_CURRENT_LIST_DIR}/../audiofile_plugin_test.cpp
  LIBS qelplatform sonolith_host_client)
if(TARGET audiofile_plugin_test AND TARGET sonolith)
  add_dependencies(audiofile_plugin_test sonolith)
endif()
