# The platform decoder through xImportEntry beside libsndfile.
sonolith_bench(decoder_bench decoder_bench.cpp PLUGIN
  LIBS sonolith_host_client qelplatform PkgConfig::SNDFILE)
