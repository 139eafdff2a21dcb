# sorvane_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [RESOURCE_LOCK <name>] [TIMEOUT <s>])
# One test program; every test case becomes one CTest test (natively, or under Wine
# through the cross-compiling emulator).
function(sorvane_add_gtest name)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  # Each test carries its program's name as a label, so that a tree can run some programs'
  # tests only (the checked tree: ctest -L).
  set(props TIMEOUT ${ARG_TIMEOUT} LABELS ${name})
  if(WIN32)
    # Under Wine the program's own time limit ends it a little before ctest's would, so that
    # the limit is the test's and a hung Wine process is ended with it.
    math(EXPR wine_limit "${ARG_TIMEOUT} - 15")
    list(APPEND props ENVIRONMENT SORVANE_WINE_TIMEOUT=${wine_limit})
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES ${props})
endfunction()

# Sources that only exist for one of the two targets.
function(sorvane_platform_sources out win32_list posix_list)
  if(WIN32)
    set(${out} ${win32_list} PARENT_SCOPE)
  else()
    set(${out} ${posix_list} PARENT_SCOPE)
  endif()
endfunction()
