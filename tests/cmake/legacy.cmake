# The default reader against libsndfile: directly and through the plug-in.
sonolith_plugin_test(legacy_oracle_test legacy_oracle_test.cpp
  LIBS sonolith_legacy sonolith_transfer qelplatform sonolith_host_client PkgConfig::SNDFILE)
