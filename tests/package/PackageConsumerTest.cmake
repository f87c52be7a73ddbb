# cmake -P script behind the package_consumer test; see CMakeLists.txt.
cmake_minimum_required(VERSION 3.20)
function(check_ok result what)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result})")
  endif()
endfunction()

set(consumer_build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})

# The release zip, made as package_zip makes it, then unpacked where a user
# would: the consumer sees nothing but that folder.
execute_process(COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${BUILD_DIR} -DSTAGE_DIR=${WORK_DIR}/stage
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

# The layout a user of the package relies on.
set(expected include/zIROVU.h bin/zIROVU.dll bin/vQXUtil.dll lib/libzIROVU.dll.a
             lib/zIROVU.lib lib/zIROVU.def lib/cmake/zIROVU/zIROVUConfig.cmake
             lib/cmake/zIROVU/zIROVUConfigVersion.cmake)
foreach(program ${PROGRAMS})
  list(APPEND expected bin/${program}.exe)
endforeach()
if("zirovu-sim" IN_LIST PROGRAMS)
  list(APPEND expected share/zIROVU/sample-printers.json)
endif()
foreach(file ${expected})
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# Nothing but the import library of zIROVU.dll belongs in lib/.
file(GLOB stray_implibs ${prefix}/lib/libvQXUtil* ${prefix}/lib/libzirovu_*)
if(stray_implibs)
  message(FATAL_ERROR "installed by mistake: ${stray_implibs}")
endif()

# A project that knows nothing but the installed folder.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${consumer_build}
                        -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
                        -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
                        -DzIROVU_DIR=${prefix}/lib/cmake/zIROVU
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the consumer failed:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${consumer_build}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the consumer failed:\n${out}")
endif()

set(consumer ${consumer_build}/consumer.exe)
# It must import the DLL by name, through the installed import library.
if(OBJDUMP)
  execute_process(COMMAND ${OBJDUMP} -p ${consumer} OUTPUT_VARIABLE imports RESULT_VARIABLE rc)
  check_ok("${rc}" "objdump")
  if(NOT imports MATCHES "DLL Name: zIROVU.dll")
    message(FATAL_ERROR "consumer.exe does not import zIROVU.dll")
  endif()
endif()
foreach(dll zIROVU.dll vQXUtil.dll)
  if(NOT EXISTS ${consumer_build}/${dll})
    message(FATAL_ERROR "${dll} was not copied next to the consumer (zIROVU_DLLS)")
  endif()
endforeach()

set(ENV{ZIROVU_WINEPREFIX} ${WINE_PREFIX})
execute_process(COMMAND ${WINE_RUN} ${WRAPPER} ${consumer}
                WORKING_DIRECTORY ${consumer_build}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
message(STATUS "consumer: ${out}${err}")
check_ok("${rc}" "running the consumer")
if(NOT out MATCHES "VQXInitialize = -13\r?\n")
  message(FATAL_ERROR "expected \"VQXInitialize = -13\", got: ${out}")
endif()
