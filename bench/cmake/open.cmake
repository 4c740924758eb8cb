# Open time and resident memory on hostile containers (many chunks, sparse
# multi-gigabyte files) through xImportEntry, each reader, beside libsndfile.
sonolith_bench(open_bench open_bench.cpp PLUGIN
  LIBS sonolith_host_client qelplatform PkgConfig::SNDFILE)
