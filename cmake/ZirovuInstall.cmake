# The installed tree of zIROVU (cmake --install <build> --prefix <dir>):
#
#   bin/            zIROVU.dll, vQXUtil.dll, zirovu-core.exe (the core service), qxcli.exe,
#                   zirovu-sim.exe
#   include/        zIROVU.h
#   lib/            libzIROVU.dll.a (mingw-w64), zIROVU.lib (MSVC), zIROVU.def
#   lib/cmake/zIROVU/   package config for find_package(zIROVU)
#   share/zIROVU/   sample core and simulator configurations, the example program
#
# and the target package_zip, which lays that tree out in the build folder
# and packs it as zIROVU-<version>-win32.zip (the release artefact).
include(CMakePackageConfigHelpers)

set(ZIROVU_PACKAGE_VERSION ${PROJECT_VERSION})
set(ZIROVU_PACKAGE_NAME zIROVU-${PROJECT_VERSION}-win32)
set(ZIROVU_CMAKE_DIR lib/cmake/zIROVU)

# The DLLs go in by file: their own import libraries would otherwise land in
# lib/ too, and only the one of zIROVU.dll belongs to the package.
install(FILES $<TARGET_FILE:zIROVU> $<TARGET_FILE:vQXUtil> DESTINATION bin)
install(FILES $<TARGET_LINKER_FILE:zIROVU> ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/zIROVU.lib
              ${PROJECT_SOURCE_DIR}/api/zIROVU.def
        DESTINATION lib)
install(FILES ${PROJECT_SOURCE_DIR}/include/zIROVU.h DESTINATION include)

set(zirovu_installed_programs)
foreach(program zirovu-core qxcli zirovu-sim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin)
    list(APPEND zirovu_installed_programs ${program})
  endif()
endforeach()

foreach(shared tools/simulator/sample-printers.json core/app/zirovu-core-sample.json
               examples/minimal.c)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${shared})
    install(FILES ${PROJECT_SOURCE_DIR}/${shared} DESTINATION share/zIROVU)
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/zIROVU OPTIONAL)

configure_file(${CMAKE_CURRENT_LIST_DIR}/zIROVUConfig.cmake.in
               ${CMAKE_BINARY_DIR}/package/zIROVUConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/zIROVUConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/zIROVUConfig.cmake
              ${CMAKE_BINARY_DIR}/package/zIROVUConfigVersion.cmake
        DESTINATION ${ZIROVU_CMAKE_DIR})

# package_zip: a fresh install into build/package/stage/<name>, zipped as
# build/<name>.zip (the package test packs and unpacks the same way).
set(ZIROVU_PACKAGE_ZIP_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ZirovuPackageZip.cmake)
add_custom_target(package_zip
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
          -DSTAGE_DIR=${CMAKE_BINARY_DIR}/package/stage -DNAME=${ZIROVU_PACKAGE_NAME}
          -DZIP=${CMAKE_BINARY_DIR}/${ZIROVU_PACKAGE_NAME}.zip -P ${ZIROVU_PACKAGE_ZIP_SCRIPT}
  COMMENT "Packing ${ZIROVU_PACKAGE_NAME}.zip"
  VERBATIM)
add_dependencies(package_zip zIROVU vQXUtil ${zirovu_installed_programs})
