# Third-party code comes from Debian's packages only. The MinGW compiler must never
# see /usr/include (its glibc headers break the build), so the two header-only
# dependencies are staged into a folder of their own that both builds use.
set(SORVANE_STAGED_INCLUDE ${CMAKE_BINARY_DIR}/staged-include)
foreach(dep nlohmann fmt)
  if(NOT EXISTS /usr/include/${dep})
    message(FATAL_ERROR "/usr/include/${dep} is missing: run scripts/install-deps")
  endif()
  file(MAKE_DIRECTORY ${SORVANE_STAGED_INCLUDE})
  file(CREATE_LINK /usr/include/${dep} ${SORVANE_STAGED_INCLUDE}/${dep} SYMBOLIC)
endforeach()

add_library(sorvane_thirdparty INTERFACE)
target_include_directories(sorvane_thirdparty SYSTEM INTERFACE ${SORVANE_STAGED_INCLUDE})
target_compile_definitions(sorvane_thirdparty INTERFACE FMT_HEADER_ONLY=1)

# GoogleTest and GoogleMock, built from the sources Debian ships, for either target.
# Added before our warning flags: their sources are not ours to keep warning-free, and
# SYSTEM keeps their headers quiet in our own targets.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# Every tree compiles GoogleTest anew with its own flags, and its optimiser and debug
# information are what cost: a third of the time under a sanitizer, which still instruments it.
foreach(gtest_target gtest gtest_main gmock gmock_main)
  target_compile_options(${gtest_target} PRIVATE -O1 -g0)
endforeach()
include(GoogleTest)

if(NOT WIN32 AND SORVANE_BENCH)
  find_package(benchmark QUIET)
endif()
