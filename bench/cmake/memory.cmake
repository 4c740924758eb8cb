# Resident memory and open time per open file, 500 files at once, each reader
# and codec through xImportEntry, beside libsndfile.
sonolith_bench(memory_bench memory_bench.cpp PLUGIN
  LIBS sonolith_host_client qelplatform PkgConfig::SNDFILE)
