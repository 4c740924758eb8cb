# Throughput of the conversion kernels against memcpy and the scalar reference.
sonolith_bench(kernels_bench kernels_bench.cpp LIBS sonolith_kernels_testing)
