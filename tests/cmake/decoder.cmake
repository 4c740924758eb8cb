# The platform decoder through the whole plug-in, against the ffmpeg command
# and libsndfile.
sonolith_plugin_test(decoder_chain_test decoder_chain_test.cpp
  LIBS sonolith_host_client qelplatform hostsdk PkgConfig::SNDFILE)
