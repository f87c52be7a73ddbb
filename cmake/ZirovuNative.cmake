# Native (Linux) build of the platform-free code: codec, mailbox ring, the
# core's configuration and virtual and composite backends,
# their unit tests and, with clang, the libFuzzer targets (ASan + UBSan).
include(CTest)
enable_testing()
option(ZIROVU_FUZZ "Build libFuzzer targets (needs clang)" OFF)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

if(ZIROVU_FUZZ)
  # Every library is instrumented for coverage; only the fuzz targets link
  # libFuzzer's main (-fsanitize=fuzzer).
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link
                      -fno-sanitize-recover=undefined -g -O1)
  add_link_options(-fsanitize=address,undefined)
endif()

add_subdirectory(common/packet)
add_subdirectory(core/formats)
add_subdirectory(core/backend)
add_subdirectory(core)
# Network backends' platform-free parts: IPP and SNMP codecs, PJL reader,
# URI parts and the trace throttle, what the LPR backend writes to and reads
# from a daemon.
add_subdirectory(core/backends/netio)
add_subdirectory(core/backends/ipp)
add_subdirectory(core/backends/snmp)
add_subdirectory(core/backends/pjl)
add_subdirectory(core/backends/lpr)
add_subdirectory(common/transport/ring)

if(BUILD_TESTING)
  include(ZirovuTesting)
  add_subdirectory(tests/support)
  foreach(dir tests/packet tests/ring tests/formats tests/netio tests/ipp tests/snmp tests/pjl
              tests/lpr tests/zirovucore)
    add_subdirectory(${dir})
  endforeach()
endif()
if(ZIROVU_FUZZ)
  add_subdirectory(fuzz)
endif()
