# The one version of the package is the public header's: ZIROVU_VERSION_MAJOR,
# _MINOR and _PATCH in include/zIROVU.h. project() takes it from there, and
# every program and DLL carries it in its version resource.

set(ZIROVU_VERSION_HEADER "${CMAKE_CURRENT_LIST_DIR}/../include/zIROVU.h")

# zirovu_read_version(<out var>): "MAJOR.MINOR.PATCH" from the header.
function(zirovu_read_version out)
  file(STRINGS "${ZIROVU_VERSION_HEADER}" lines
       REGEX "^#define ZIROVU_VERSION_(MAJOR|MINOR|PATCH) [0-9]+$")
  foreach(part MAJOR MINOR PATCH)
    set(${part} "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^#define ZIROVU_VERSION_${part} ([0-9]+)$")
        set(${part} ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(${part} STREQUAL "")
      message(FATAL_ERROR "include/zIROVU.h has no ZIROVU_VERSION_${part}")
    endif()
  endforeach()
  set(${out} "${MAJOR}.${MINOR}.${PATCH}" PARENT_SCOPE)
endfunction()

# zirovu_version_resource(<target> <description>): a VERSIONINFO resource
# (product, file and product version, description, original file name) for
# a Windows program or DLL of the package.
function(zirovu_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(output ${target} OUTPUT_NAME)
  if(NOT output)
    set(output ${target})
  endif()
  if(type STREQUAL "SHARED_LIBRARY")
    set(ZIROVU_RC_FILE_TYPE VFT_DLL)
    set(ZIROVU_RC_FILE_NAME "${output}.dll")
  else()
    set(ZIROVU_RC_FILE_TYPE VFT_APP)
    set(ZIROVU_RC_FILE_NAME "${output}.exe")
  endif()
  set(ZIROVU_RC_DESCRIPTION "${description}")
  set(ZIROVU_RC_INTERNAL_NAME "${output}")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc")
  configure_file("${ZIROVU_VERSION_RC_TEMPLATE}" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
endfunction()

set(ZIROVU_VERSION_RC_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/version.rc.in")
