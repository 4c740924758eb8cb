# Resident memory and open time per open file, 500 files at once, each reader
# and codec through xImportEntry, beside libsndfile.
pkg_check_modules(BENCH_MEMORY_SNDFILE QUIET IMPORTED_TARGET sndfile)
if(TARGET sonolith AND BENCH_MEMORY_SNDFILE_FOUND)
  add_executable(memory_bench ${CMAKE_CURRENT_SOURCE_DIR}/memory_bench.cpp)
  target_include_directories(memory_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(memory_bench PRIVATE ${SONOLITH_WARNINGS})
  target_compile_definitions(memory_bench PRIVATE SONOLITH_BENCH_PLUGIN_PATH="$<TARGET_FILE:sonolith>")
  target_link_libraries(memory_bench PRIVATE sonolith_host_client qelplatform PkgConfig::BENCH_MEMORY_SNDFILE
                        benchmark::benchmark)
  add_dependencies(memory_bench sonolith bellwort)
endif()
