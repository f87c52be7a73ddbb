# cmake -P script behind the package_consumer test; see CMakeLists.txt.
#   BUILD_DIRS   the build trees packed into the zip ("|"-separated)
#   ARCHS        the architectures the zip must hold ("|"-separated: x86, x64)
#   MISSING_ARCH an architecture it must not hold ("" for none): a consumer
#                of it must be refused when it looks for the package
#   TOOLCHAIN_x86, TOOLCHAIN_x64  the consumer's toolchain per architecture
cmake_minimum_required(VERSION 3.20)
function(check_ok result what)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result})")
  endif()
endfunction()
string(REPLACE "|" ";" archs "${ARCHS}")
set(pe_format_x86 "pei-i386")
set(pe_format_x64 "pei-x86-64")

file(REMOVE_RECURSE ${WORK_DIR})

# The release zip, made as package_zip makes it, then unpacked where a user
# would: the consumer sees nothing but that folder.
execute_process(COMMAND ${CMAKE_COMMAND} "-DBUILD_DIRS=${BUILD_DIRS}" -DSTAGE_DIR=${WORK_DIR}/stage
                        -DNAME=${PACKAGE_NAME} -DZIP=${WORK_DIR}/${PACKAGE_NAME}.zip
                        -P ${PACKAGE_ZIP_SCRIPT}
                RESULT_VARIABLE rc OUTPUT_QUIET)
check_ok("${rc}" "packing the zip")
file(REMOVE_RECURSE ${WORK_DIR}/stage)
file(MAKE_DIRECTORY ${WORK_DIR}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${WORK_DIR}/${PACKAGE_NAME}.zip
                WORKING_DIRECTORY ${WORK_DIR}/unpacked RESULT_VARIABLE rc)
check_ok("${rc}" "unpacking the zip")
set(prefix ${WORK_DIR}/unpacked/${PACKAGE_NAME})

# The PE format objdump names for a file ("pei-i386", "pei-x86-64").
function(pe_format file out)
  execute_process(COMMAND ${OBJDUMP} -f ${file} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  check_ok("${rc}" "objdump -f ${file}")
  string(REGEX MATCH "file format ([^ \r\n]+)" _ "${text}")
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# The layout a user of the package relies on: the two headers and package config,
# and per architecture the same files in bin/<arch> and lib/<arch>, each of
# that architecture.
set(expected include/zIROVU.h include/zIROVUFormats.h lib/cmake/zIROVU/zIROVUConfig.cmake
             lib/cmake/zIROVU/zIROVUConfigVersion.cmake share/zIROVU/README.md
             share/zIROVU/LICENSE share/zIROVU/CHANGELOG.md)
if("zirovu-sim" IN_LIST PROGRAMS)
  list(APPEND expected share/zIROVU/sample-printers.json)
endif()
foreach(file ${expected})
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(arch ${archs})
  set(binaries bin/${arch}/zIROVU.dll bin/${arch}/vQXUtil.dll)
  foreach(program ${PROGRAMS})
    list(APPEND binaries bin/${arch}/${program}.exe)
  endforeach()
  foreach(file ${binaries} lib/${arch}/libzIROVU.dll.a lib/${arch}/zIROVU.lib
               lib/${arch}/zIROVU.def)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
  foreach(file ${binaries})
    pe_format(${prefix}/${file} format)
    if(NOT format STREQUAL "${pe_format_${arch}}")
      message(FATAL_ERROR "${file} is ${format}, not ${pe_format_${arch}}")
    endif()
  endforeach()
endforeach()
# Nothing but the import library of zIROVU.dll belongs in lib/<arch>, nothing
# lies beside the architecture folders, and no architecture outside the
# expected set is there.
file(GLOB stray_implibs ${prefix}/lib/*/libvQXUtil* ${prefix}/lib/*/libzirovu_* ${prefix}/lib/*.*
     ${prefix}/bin/*.*)
if(stray_implibs)
  message(FATAL_ERROR "installed by mistake: ${stray_implibs}")
endif()
if(MISSING_ARCH AND EXISTS ${prefix}/bin/${MISSING_ARCH})
  message(FATAL_ERROR "bin/${MISSING_ARCH} is in a package of ${ARCHS} only")
endif()

# A project that knows nothing but the installed folder, once per
# architecture: each finds the folders of its own.
foreach(arch ${archs})
  set(consumer_build ${WORK_DIR}/build-${arch})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${consumer_build}
                          -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
                          -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_${arch}}
                          -DzIROVU_DIR=${prefix}/lib/cmake/zIROVU
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the ${arch} consumer failed:\n${out}")
  endif()
  if(NOT out MATCHES "zIROVU architecture: ${arch}")
    message(FATAL_ERROR "the ${arch} consumer was given another architecture:\n${out}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${consumer_build}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the ${arch} consumer failed:\n${out}")
  endif()

  set(consumer ${consumer_build}/consumer.exe)
  # It must import the DLL by name, through the installed import library,
  # and it and the DLLs copied next to it must be of its architecture.
  execute_process(COMMAND ${OBJDUMP} -p ${consumer} OUTPUT_VARIABLE imports RESULT_VARIABLE rc)
  check_ok("${rc}" "objdump")
  if(NOT imports MATCHES "DLL Name: zIROVU.dll")
    message(FATAL_ERROR "the ${arch} consumer.exe does not import zIROVU.dll")
  endif()
  foreach(file consumer.exe zIROVU.dll vQXUtil.dll)
    if(NOT EXISTS ${consumer_build}/${file})
      message(FATAL_ERROR "${file} was not copied next to the ${arch} consumer (zIROVU_DLLS)")
    endif()
    pe_format(${consumer_build}/${file} format)
    if(NOT format STREQUAL "${pe_format_${arch}}")
      message(FATAL_ERROR "${file} of the ${arch} consumer is ${format}")
    endif()
  endforeach()

  set(ENV{ZIROVU_WINEPREFIX} ${WINE_PREFIX})
  execute_process(COMMAND ${WINE_RUN} ${WRAPPER} ${consumer}
                  WORKING_DIRECTORY ${consumer_build}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  message(STATUS "${arch} consumer: ${out}${err}")
  check_ok("${rc}" "running the ${arch} consumer")
  if(NOT out MATCHES "VQXInitialize = -13\r?\n")
    message(FATAL_ERROR "expected \"VQXInitialize = -13\" from the ${arch} consumer, got: ${out}")
  endif()

  # The example as shipped: the library starts the package's simulator (set
  # up as a plain-executable core service), whose sample printers it finds in
  # share/zIROVU, and the example talks to the laser printer on LPT1:.
  if("zirovu-sim" IN_LIST PROGRAMS)
    execute_process(COMMAND ${WINE_RUN} ${WRAPPER} --plain-core
                            Z:${prefix}/bin/${arch}/zirovu-sim.exe ${consumer_build}/minimal.exe
                    WORKING_DIRECTORY ${consumer_build}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
    message(STATUS "${arch} example: ${out}${err}")
    check_ok("${rc}" "running the ${arch} example against the package's simulator")
    if(NOT out MATCHES "channel 2, mode 0x0007\r?\n.*reply \\(16 bytes\\): Hello, printer\\.\\.")
      message(FATAL_ERROR "the ${arch} example did not talk to the simulator's laser: ${out}")
    endif()
  endif()
endforeach()

# A consumer of an architecture the package lacks is told so at configure
# time, instead of linking the other architecture's import library.
if(MISSING_ARCH)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/build-${MISSING_ARCH}
                          -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
                          -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_${MISSING_ARCH}}
                          -DzIROVU_DIR=${prefix}/lib/cmake/zIROVU
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "a ${MISSING_ARCH} consumer found a package without ${MISSING_ARCH}")
  endif()
  if(NOT out MATCHES "has no ${MISSING_ARCH} build")
    message(FATAL_ERROR "the ${MISSING_ARCH} consumer was refused without the reason:\n${out}")
  endif()
endif()
