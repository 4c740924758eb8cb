# FFmpeg in the process only from the first file that needs it, through the
# whole plug-in; and, with FFmpeg's library names taken by libraries that
# define none of its functions (first on the library path), only those files
# refused.
sonolith_plugin_test(lazy_ffmpeg_test lazy_ffmpeg_test.cpp
  LIBS sonolith_host_client qelplatform hostsdk)
if(TARGET lazy_ffmpeg_test)
  get_test_property(lazy_ffmpeg_test ENVIRONMENT environment)
  set_tests_properties(lazy_ffmpeg_test PROPERTIES ENVIRONMENT
    "${environment};GTEST_FILTER=-*WithoutFfmpeg*")
  set(no_ffmpeg_dir ${CMAKE_CURRENT_BINARY_DIR}/no-ffmpeg)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/no_ffmpeg.c "/* Defines nothing. */\n")
  foreach(library avutil avcodec)
    string(TOUPPER ${library} prefix)
    string(REGEX MATCH "^[0-9]+" major "${${prefix}_VERSION}")
    add_library(no_${library} SHARED ${CMAKE_CURRENT_BINARY_DIR}/no_ffmpeg.c)
    set_target_properties(no_${library} PROPERTIES OUTPUT_NAME ${library} SUFFIX .so.${major}
      NO_SONAME ON LIBRARY_OUTPUT_DIRECTORY ${no_ffmpeg_dir})
    add_dependencies(lazy_ffmpeg_test no_${library})
  endforeach()
  add_test(NAME lazy_ffmpeg_missing_test COMMAND lazy_ffmpeg_test --gtest_filter=*WithoutFfmpeg*)
  set_tests_properties(lazy_ffmpeg_missing_test PROPERTIES LABELS unit
    ENVIRONMENT "${environment};LD_LIBRARY_PATH=${no_ffmpeg_dir}")
endif()
