# The project's own codecs (IMA 4:1, mu-law, A-law, DWVW, little-endian PCM)
# beside libsndfile on the same files: through the plug-in's decoder reader
# and through the decoders alone.
sonolith_bench(codec_bench codec_bench.cpp PLUGIN
  LIBS sonolith_host_client sonolith_decoder qelplatform sonolith_kernels PkgConfig::SNDFILE)
