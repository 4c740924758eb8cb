# One reading of every file: a table of crafted headers through the three
# reader configurations, each giving the same answer.
sonolith_plugin_test(one_reading_test one_reading_test.cpp
  LIBS sonolith_host_client qelplatform hostsdk PkgConfig::SNDFILE)
