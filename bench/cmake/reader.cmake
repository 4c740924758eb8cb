# Whole-file PCM import through xImportEntry, each reader, beside libsndfile and
# the ffmpeg command.
pkg_check_modules(BENCH_SNDFILE QUIET IMPORTED_TARGET sndfile)
if(TARGET sonolith AND BENCH_SNDFILE_FOUND)
  add_executable(reader_bench ${CMAKE_CURRENT_SOURCE_DIR}/reader_bench.cpp)
  target_include_directories(reader_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(reader_bench PRIVATE ${SONOLITH_WARNINGS})
  target_compile_definitions(reader_bench PRIVATE SONOLITH_BENCH_PLUGIN_PATH="$<TARGET_FILE:sonolith>")
  target_link_libraries(reader_bench PRIVATE sonolith_host_client qelplatform PkgConfig::BENCH_SNDFILE
                        benchmark::benchmark)
  add_dependencies(reader_bench sonolith bellwort)
endif()
