# The file model (the second reader) against libsndfile: directly and through the plug-in.
sonolith_plugin_test(file_model_oracle_test file_model_oracle_test.cpp
  LIBS sonolith_wrapper sonolith_aifffile qelplatform sonolith_host_client PkgConfig::SNDFILE)

# The file model's place in the reader chain, through the plug-in.
sonolith_plugin_test(file_model_plugin_test file_model_plugin_test.cpp
  LIBS qelplatform sonolith_host_client)
