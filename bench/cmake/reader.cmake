# Whole-file PCM import through xImportEntry, each reader, beside libsndfile and
# the ffmpeg command.
sonolith_bench(reader_bench reader_bench.cpp PLUGIN
  LIBS sonolith_host_client qelplatform PkgConfig::SNDFILE)
