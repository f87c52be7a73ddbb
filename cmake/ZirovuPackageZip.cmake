# cmake -P script: installs a build into a fresh staging folder and packs it
# as a zip whose single top folder is the package name.
#   -DBUILD_DIR=<build> -DSTAGE_DIR=<folder> -DNAME=<zIROVU-x.y.z-win32> -DZIP=<file>
cmake_minimum_required(VERSION 3.20)
foreach(arg BUILD_DIR STAGE_DIR NAME ZIP)
  if(NOT DEFINED ${arg})
    message(FATAL_ERROR "ZirovuPackageZip: ${arg} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE_DIR})
file(REMOVE ${ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE_DIR}/${NAME}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${NAME}
                WORKING_DIRECTORY ${STAGE_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "packing ${ZIP} failed (${rc})")
endif()
message(STATUS "packed ${ZIP}")
