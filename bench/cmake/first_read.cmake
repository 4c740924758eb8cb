# The stateful codecs beside FFmpeg and libsndfile: the first read after a
# fresh open at points through a long GSM 6.10 file, and MACE's sequential
# import.
sonolith_bench(first_read_bench first_read_bench.cpp PLUGIN
  LIBS sonolith_host_client qelplatform PkgConfig::SNDFILE PkgConfig::AVFORMAT PkgConfig::AVCODEC
       PkgConfig::AVUTIL)
target_compile_definitions(first_read_bench PRIVATE SONOLITH_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
