# Installing and packaging. `cmake --install` puts the reference host in
# bin/, and the plug-in with the stand-in platform libraries it loads in one
# private folder, lib/sonolith/ (SONOLITH_INSTALL_PLUGINDIR). Each finds the
# others through an $ORIGIN run path, so the tree runs from any prefix; the
# host finds the plug-in at the same place relative to itself.
#
# `cpack -G DEB` builds a Debian package of that tree. Its Depends come from
# dpkg-shlibdeps over the installed binaries: the packages of the FFmpeg,
# libsndfile and other runtime libraries that they actually link; and the
# packages of the FFmpeg libraries that the plug-in loads when a file needs
# them, named here.

include(GNUInstallDirs)

# The version of the build: the package's, the tool's (--version) and the
# plug-in's, which the plug-in carries as an ELF note that the host reads.
set(SONOLITH_VERSION "${PROJECT_VERSION}")  # from project() in the top CMakeLists.txt
if(TARGET sonolith)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/version_note.c.in ${CMAKE_BINARY_DIR}/generated/version_note.c @ONLY)
  target_sources(sonolith PRIVATE ${CMAKE_BINARY_DIR}/generated/version_note.c)
endif()
if(TARGET sonolith_host_common)
  target_compile_definitions(sonolith_host_common PRIVATE SONOLITH_VERSION="${SONOLITH_VERSION}")
endif()
set(SONOLITH_INSTALL_PLUGINDIR "${CMAKE_INSTALL_LIBDIR}/sonolith" CACHE STRING
    "Folder, relative to the prefix, of the plug-in and its platform libraries")
if(IS_ABSOLUTE "${SONOLITH_INSTALL_PLUGINDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  message(FATAL_ERROR "SONOLITH_INSTALL_PLUGINDIR and CMAKE_INSTALL_BINDIR must be relative to the prefix")
endif()
file(RELATIVE_PATH SONOLITH_PLUGINDIR_FROM_BINDIR "/${CMAKE_INSTALL_BINDIR}" "/${SONOLITH_INSTALL_PLUGINDIR}")

set(SONOLITH_INSTALLED_LIBRARIES)
foreach(library sonolith qelplatform)
  if(TARGET ${library})
    list(APPEND SONOLITH_INSTALLED_LIBRARIES ${library})
    set_target_properties(${library} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
endforeach()
# The shipped binaries bind every symbol at load and keep their relocations
# read-only afterwards (SONOLITH_HARDENED_LINK, top CMakeLists.txt).
foreach(binary sonolith qelplatform sonolith_tool)
  if(TARGET ${binary})
    target_link_options(${binary} PRIVATE ${SONOLITH_HARDENED_LINK})
  endif()
endforeach()
install(TARGETS ${SONOLITH_INSTALLED_LIBRARIES}
        LIBRARY DESTINATION ${SONOLITH_INSTALL_PLUGINDIR} COMPONENT runtime)

if(TARGET sonolith_host_client)
  # Where the installed host looks for the plug-in when --plugin is not given.
  target_compile_definitions(sonolith_host_client PRIVATE
    SONOLITH_PLUGINDIR_FROM_BINDIR="${SONOLITH_PLUGINDIR_FROM_BINDIR}")
endif()
if(TARGET sonolith_tool)
  set_target_properties(sonolith_tool PROPERTIES INSTALL_RPATH "$ORIGIN/${SONOLITH_PLUGINDIR_FROM_BINDIR}")
  install(TARGETS sonolith_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
# The documents of the installed tree: a README on using the installed tool
# (not the developer README, which describes the build tree), the Debian
# copyright file, and the manual page, compressed as Debian ships them.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/README ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/sonolith COMPONENT runtime)
set(SONOLITH_MAN_PAGE ${CMAKE_BINARY_DIR}/generated/sonolith.1.gz)
add_custom_command(OUTPUT ${SONOLITH_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/sonolith.1 ${CMAKE_BINARY_DIR}/generated/sonolith.1
  COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/generated/sonolith.1
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/sonolith.1 VERBATIM
  COMMENT "Compressing the manual page sonolith(1)")
add_custom_target(sonolith_man_page ALL DEPENDS ${SONOLITH_MAN_PAGE})
if(TARGET sonolith_tool)
  # Built with the tool it documents, so that any tree that builds the tool installs.
  add_dependencies(sonolith_tool sonolith_man_page)
endif()
install(FILES ${SONOLITH_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

# The Debian changelog of both packages, compressed as Debian ships it.
set(SONOLITH_CHANGELOG ${CMAKE_BINARY_DIR}/generated/changelog.gz)
add_custom_command(OUTPUT ${SONOLITH_CHANGELOG}
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${SONOLITH_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM
  COMMENT "Compressing the Debian changelog")
add_custom_target(sonolith_changelog ALL DEPENDS ${SONOLITH_CHANGELOG})
if(TARGET sonolith_tool)
  # As the manual page: any tree that builds the tool installs.
  add_dependencies(sonolith_tool sonolith_changelog)
endif()
install(FILES ${SONOLITH_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/sonolith COMPONENT runtime)

# The host author's kit (component dev, the package sonolith-dev): the C header
# of the interface, the interface document, the example host, and the
# pkg-config and CMake files that name the header's folder and the plug-in.
set(SONOLITH_DEV_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/sonolith-dev)
install(FILES ${PROJECT_SOURCE_DIR}/services/hostsdk/include/sonolith/sonolith_import.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sonolith COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/docs/host-interface.md ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${SONOLITH_CHANGELOG}
        DESTINATION ${SONOLITH_DEV_DOCDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/docs/examples/example_host.c
        DESTINATION ${SONOLITH_DEV_DOCDIR}/examples COMPONENT dev)
# The kit's static library: the guarded call for hosts written in C.
if(TARGET sonolith_kit)
  install(TARGETS sonolith_kit ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
endif()
# sonolith.pc names absolute folders, so it is written when the tree is
# installed, for the prefix it is installed under (cpack installs under /usr).
set(prefix "@prefix@")  # kept for the install step to fill in
configure_file(${CMAKE_CURRENT_LIST_DIR}/sonolith.pc.in ${CMAKE_BINARY_DIR}/generated/sonolith.pc.in @ONLY)
unset(prefix)
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_BINARY_DIR}/generated/sonolith.pc.in\" \"${CMAKE_BINARY_DIR}/generated/pc/sonolith.pc\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/pkgconfig\"
       TYPE FILE FILES \"${CMAKE_BINARY_DIR}/generated/pc/sonolith.pc\")" COMPONENT dev)
# The CMake package finds its prefix from where it is installed.
include(CMakePackageConfigHelpers)
set(SONOLITH_CMAKEDIR ${CMAKE_INSTALL_DATAROOTDIR}/cmake/Sonolith)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/SonolithConfig.cmake.in
  ${CMAKE_BINARY_DIR}/generated/SonolithConfig.cmake
  INSTALL_DESTINATION ${SONOLITH_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR SONOLITH_INSTALL_PLUGINDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/SonolithConfigVersion.cmake
  VERSION ${SONOLITH_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/SonolithConfig.cmake
              ${CMAKE_BINARY_DIR}/generated/SonolithConfigVersion.cmake
        DESTINATION ${SONOLITH_CMAKEDIR} COMPONENT dev)

set(CPACK_PACKAGE_NAME "sonolith")
set(CPACK_PACKAGE_VENDOR "Sonolith")
set(CPACK_PACKAGE_VERSION "${SONOLITH_VERSION}")
set(CPACK_PACKAGE_CONTACT "Sonolith maintainers <maintainers@sonolith.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")
# Two packages, one per component: sonolith (runtime) and sonolith-dev (dev).
# Each description's first line is its synopsis (no CPACK_PACKAGE_DESCRIPTION_SUMMARY,
# which CPack would put before both).
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "sonolith")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "AIFF and AIFF-C importer plug-in, with its reference host\nThe plug-in libsonolith.so and the stand-in platform libraries it loads, in\n/usr/lib/sonolith, and the reference host sonolith, which imports, decodes\nand checks files through it.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# The plug-in loads FFmpeg's libraries itself, when the first file that needs
# them is opened, so dpkg-shlibdeps, which reads what the binaries link, does
# not see them: the package names them, with the versions their shlibs files
# ask for, as dpkg knows the libraries the build found. CPack adds what
# dpkg-shlibdeps finds to these.
set(SONOLITH_LOADED_LIBRARIES)
foreach(module AVUTIL AVCODEC)
  foreach(library ${${module}_LINK_LIBRARIES})
    if(library MATCHES "/lib(avutil|avcodec)\\.so$")
      list(APPEND SONOLITH_LOADED_LIBRARIES ${library})
    endif()
  endforeach()
endforeach()
set(SONOLITH_LOADED_PACKAGES)
foreach(library ${SONOLITH_LOADED_LIBRARIES})
  file(REAL_PATH ${library} real)
  execute_process(COMMAND dpkg-query -S ${real} OUTPUT_VARIABLE owner ERROR_QUIET
                  RESULT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT found EQUAL 0 OR NOT owner MATCHES "^([^:, ]+)")
    message(WARNING "No Debian package owns ${real}: the package will not depend on it")
    continue()
  endif()
  set(package ${CMAKE_MATCH_1})
  # The shlibs line of the library's major version: "libavcodec 59 libavcodec59 (>= 7:5.1)".
  execute_process(COMMAND dpkg-query --control-show ${package} shlibs OUTPUT_VARIABLE shlibs
                  ERROR_QUIET RESULT_VARIABLE found)
  get_filename_component(name ${library} NAME_WE)
  string(REGEX REPLACE "^lib" "" name ${name})
  if(found EQUAL 0 AND shlibs MATCHES "(^|\n)lib${name} [0-9]+ ([^\n]+)")
    list(APPEND SONOLITH_LOADED_PACKAGES "${CMAKE_MATCH_2}")
  else()
    list(APPEND SONOLITH_LOADED_PACKAGES ${package})
  endif()
endforeach()
list(JOIN SONOLITH_LOADED_PACKAGES ", " CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME "sonolith-dev")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "sonolith (= ${SONOLITH_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "Sonolith plug-in: C header, interface document and example host\nWhat a host author builds against to load the Sonolith plug-in: the C header\nsonolith/sonolith_import.h (selectors, records, result codes, names, the\npath rule, the version), the static library libsonolith_kit.a with the\nguarded call for hosts in C, the interface document, an example host in C,\nand the pkg-config (sonolith) and CMake (Sonolith) files that name the\nheader's folder, the library and the plug-in's path.")
set(CPACK_STRIP_FILES ON)
# The platform libraries are the package's own: dpkg-shlibdeps finds them here
# and asks no package for them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${SONOLITH_OUTPUT_DIR}")
# CPack adds ldconfig to postinst and postrm for any library under /usr/lib,
# but the plug-in's folder is private, where ldconfig does nothing: the script
# run after packaging takes those maintainer scripts out again.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebDropLdconfig.cmake)
include(CPack)
