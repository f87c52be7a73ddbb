# cmake -P script: installs one or more build trees (one per architecture)
# into a fresh staging folder and packs it as a zip whose single top folder
# is the package name.
#   -DBUILD_DIRS=<build>[|<build>...] -DSTAGE_DIR=<folder>
#   -DNAME=<zIROVU-x.y.z-windows> -DZIP=<file>
cmake_minimum_required(VERSION 3.20)
foreach(arg BUILD_DIRS STAGE_DIR NAME ZIP)
  if(NOT DEFINED ${arg})
    message(FATAL_ERROR "ZirovuPackageZip: ${arg} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" build_dirs "${BUILD_DIRS}")

file(REMOVE_RECURSE ${STAGE_DIR})
file(REMOVE ${ZIP})
foreach(build_dir ${build_dirs})
  if(NOT EXISTS ${build_dir}/cmake_install.cmake)
    message(FATAL_ERROR "${build_dir} is not a configured build tree")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${build_dir} --prefix ${STAGE_DIR}/${NAME}
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install ${build_dir} failed (${rc})")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip ${NAME}
                WORKING_DIRECTORY ${STAGE_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "packing ${ZIP} failed (${rc})")
endif()
message(STATUS "packed ${ZIP}")
