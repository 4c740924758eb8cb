# How the IMA 4:1 state is found from the headers after a position: how often
# a walk finds it and how far it goes, on files of both writers.
sonolith_bench(ima4_seek_bench ima4_seek_bench.cpp
  LIBS sonolith_decoder qelplatform PkgConfig::SNDFILE)
