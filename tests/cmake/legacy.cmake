# The default reader against libsndfile: directly and through the plug-in.
pkg_check_modules(LEGACY_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
sonolith_test(legacy_oracle_test ${CMAKE_CURRENT_LIST_DIR}/../legacy_oracle_test.cpp
  LIBS sonolith_legacy sonolith_transfer qelplatform sonolith_host_client PkgConfig::LEGACY_SNDFILE)
if(TARGET legacy_oracle_test AND TARGET sonolith)
  add_dependencies(legacy_oracle_test sonolith)
endif()
