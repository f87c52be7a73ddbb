# The installed tree of zIROVU (cmake --install <build> --prefix <dir>), laid
# out as Windows SDKs lay out their architectures:
#
#   bin/x86/, bin/x64/   zIROVU.dll, vQXUtil.dll, zirovu-core.exe (the core service),
#                        qxcli.exe, zirovu-sim.exe
#   include/             zIROVU.h and zIROVUFormats.h (one of each for both)
#   lib/x86/, lib/x64/   libzIROVU.dll.a (mingw-w64), zIROVU.lib (MSVC), zIROVU.def
#   lib/cmake/zIROVU/    package config for find_package(zIROVU); it picks
#                        the folders of the consumer's architecture
#   share/zIROVU/        sample core and simulator configurations, the example program
#
# A build tree installs its own architecture (ZIROVU_ARCH); installing a
# 32-bit and a 64-bit tree into one prefix gives both. The target
# package_zip lays out this tree, and the one of ZIROVU_COMPANION_BUILD_DIR
# when set, in the build folder and packs it as the release artefact
# zIROVU-<version>-windows.zip (both architectures) or
# zIROVU-<version>-windows-<arch>.zip (this one only).
include(CMakePackageConfigHelpers)

set(ZIROVU_PACKAGE_VERSION ${PROJECT_VERSION})
set(ZIROVU_INSTALL_BINDIR bin/${ZIROVU_ARCH})
set(ZIROVU_INSTALL_LIBDIR lib/${ZIROVU_ARCH})
set(ZIROVU_CMAKE_DIR lib/cmake/zIROVU)
if(ZIROVU_COMPANION_BUILD_DIR)
  set(ZIROVU_PACKAGE_NAME zIROVU-${PROJECT_VERSION}-windows)
  set(ZIROVU_PACKAGE_BUILD_DIRS ${CMAKE_BINARY_DIR} ${ZIROVU_COMPANION_BUILD_DIR})
else()
  set(ZIROVU_PACKAGE_NAME zIROVU-${PROJECT_VERSION}-windows-${ZIROVU_ARCH})
  set(ZIROVU_PACKAGE_BUILD_DIRS ${CMAKE_BINARY_DIR})
endif()

# The DLLs go in by file: their own import libraries would otherwise land in
# lib/ too, and only the one of zIROVU.dll belongs to the package.
install(FILES $<TARGET_FILE:zIROVU> $<TARGET_FILE:vQXUtil> DESTINATION ${ZIROVU_INSTALL_BINDIR})
install(FILES $<TARGET_LINKER_FILE:zIROVU> ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/zIROVU.lib
              ${PROJECT_SOURCE_DIR}/api/zIROVU.def
        DESTINATION ${ZIROVU_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/zIROVU.h ${PROJECT_SOURCE_DIR}/include/zIROVUFormats.h
        DESTINATION include)

set(zirovu_installed_programs)
foreach(program zirovu-core qxcli zirovu-sim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${ZIROVU_INSTALL_BINDIR})
    list(APPEND zirovu_installed_programs ${program})
  endif()
endforeach()

foreach(shared tools/simulator/sample-printers.json core/app/zirovu-core-sample.json
               examples/minimal.c README.md LICENSE CHANGELOG.md)
  install(FILES ${PROJECT_SOURCE_DIR}/${shared} DESTINATION share/zIROVU)
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/zIROVUConfig.cmake.in
               ${CMAKE_BINARY_DIR}/package/zIROVUConfig.cmake @ONLY)
# ARCH_INDEPENDENT: the config itself chooses the architecture's folders
# (and refuses a consumer whose architecture the installed tree lacks).
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/zIROVUConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion
                                 ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/package/zIROVUConfig.cmake
              ${CMAKE_BINARY_DIR}/package/zIROVUConfigVersion.cmake
        DESTINATION ${ZIROVU_CMAKE_DIR})

# package_zip: a fresh install of every tree into build/package/stage/<name>,
# zipped as build/<name>.zip (the package test packs and unpacks the same
# way). The companion tree must have been built before.
set(ZIROVU_PACKAGE_ZIP_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ZirovuPackageZip.cmake)
string(REPLACE ";" "|" zirovu_package_dirs_arg "${ZIROVU_PACKAGE_BUILD_DIRS}")
add_custom_target(package_zip
  COMMAND ${CMAKE_COMMAND} "-DBUILD_DIRS=${zirovu_package_dirs_arg}"
          -DSTAGE_DIR=${CMAKE_BINARY_DIR}/package/stage -DNAME=${ZIROVU_PACKAGE_NAME}
          -DZIP=${CMAKE_BINARY_DIR}/${ZIROVU_PACKAGE_NAME}.zip -P ${ZIROVU_PACKAGE_ZIP_SCRIPT}
  COMMENT "Packing ${ZIROVU_PACKAGE_NAME}.zip"
  VERBATIM)
add_dependencies(package_zip zIROVU vQXUtil ${zirovu_installed_programs})
