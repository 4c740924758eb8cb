# A file's length in every reader configuration: crafted headers at odds with
# their sound data, FFmpeg's piped AIFF and a sparse file past 4 GiB (the slow
# part).
sonolith_plugin_test(file_length_test file_length_test.cpp
  LIBS sonolith_host_client qelplatform hostsdk PkgConfig::SNDFILE
  SLOW_CASES FileLength.WrappedSizesPast4GiB)
