# GoogleTest built from the Debian sources with whatever compiler this build
# uses (the cross compiler for Windows, the host compiler natively).
include(GoogleTest)
if(NOT TARGET gtest)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# zirovu_add_gtest(<name> SOURCES ... [LIBS ...] [LOCK <resource>] [TIMEOUT s])
#
# One CTest test per GoogleTest case, each in a process of its own, so that
# process-wide state (the API object, the trace file) is fresh for every case.
# LOCK names a shared resource (the prefix's registry and global names, a
# running simulator) that the cases must not use at the same time as other
# tests holding the same lock. A case that does not hold the lock "machine"
# runs in a namespace of its own (ZIROVU_TEST_OWN_NAMESPACE, taken up by the
# test main, see common/TestNamespace.h): whatever a case holding that lock
# raises machine-wide (a real service's service-mode event) never reaches it.
function(zirovu_add_gtest name)
  cmake_parse_arguments(T "" "LOCK;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  add_executable(${name} ${T_SOURCES})
  zirovu_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zirovu_testmain)
  if(WIN32)
    target_link_options(${name} PRIVATE ${ZIROVU_STATIC_RUNTIME})
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_LOCK})
  endif()
  if(NOT "machine" IN_LIST T_LOCK)
    list(APPEND props ENVIRONMENT ZIROVU_TEST_OWN_NAMESPACE=1)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES ${props})
endfunction()
