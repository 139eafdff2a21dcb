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

if(WIN32)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  # Each .exe and .dll carries its own C++ runtime: nothing from MinGW ships beside it.
  add_link_options(-static -static-libgcc -static-libstdc++)
  set(SORVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
else()
  add_compile_options(-fno-omit-frame-pointer)
  if(SORVANE_SANITIZER STREQUAL "address")
    # GCC's "undefined" leaves out float-to-integer overflow, which number reading relies on
    # being checked.
    add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all)
  elseif(SORVANE_SANITIZER STREQUAL "thread")
    add_compile_options(-fsanitize=thread)
    add_link_options(-fsanitize=thread)
  elseif(NOT SORVANE_SANITIZER STREQUAL "none")
    message(FATAL_ERROR "SORVANE_SANITIZER must be none, address or thread")
  endif()
  if(SORVANE_FUZZ)
    # Coverage for the fuzzer over all our code; the fuzz targets add the driver.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()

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

# Every target of ours, in every tree, builds without a warning: a new one stops the build
# where it appears instead of scrolling past. -Wswitch-enum makes a switch name every
# enumerator even beside a default, so that a new command or message kind fails the build
# at each switch that does not handle it yet.
add_compile_options(-Wall -Wextra -Wshadow -Wswitch-enum)
set(CMAKE_COMPILE_WARNING_AS_ERROR ON)

if(NOT WIN32 AND SORVANE_BENCH)
  find_package(benchmark QUIET)
endif()
