# `sonolith check` over a folder of 1,000 short files beside `sndfile-info`.
sonolith_bench(check_bench check_bench.cpp DEPENDS sonolith_tool)
