# The platform decoder through the whole plug-in, against the ffmpeg command
# and libsndfile.
if(TARGET sonolith)
  sonolith_test(decoder_chain_test ${CMAKE_CURRENT_LIST_DIR}/../decoder_chain_test.cpp
    LIBS sonolith_host_client qelplatform hostsdk PkgConfig::TEST_SNDFILE)
  if(TARGET decoder_chain_test)
    add_dependencies(decoder_chain_test sonolith bellwort)
  endif()
endif()
