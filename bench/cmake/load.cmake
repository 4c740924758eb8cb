# What loading the plug-in costs a host before any file, and what its first
# files add (libraries mapped, resident memory, time), each in a fresh
# process, beside libsndfile. It links neither the plug-in's libraries nor
# libsndfile, so that the child counts what the load itself brings in.
sonolith_bench(load_bench load_bench.cpp PLUGIN LIBS sonolith_host_client)
