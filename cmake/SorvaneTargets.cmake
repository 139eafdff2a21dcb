# sorvane_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [RESOURCE_LOCK <name>] [TIMEOUT <s>]
#                   [CHECKED_ONLY <Suite.Test...>])
# One test program; every test case becomes one CTest test (natively, or under Wine
# through the cross-compiling emulator). CHECKED_ONLY names the cases that the checked tree
# runs of this program, when it cannot afford them all: there only those are registered, with
# the label "checked_subset", and a name that no longer matches a case in SOURCES stops the
# configuration instead of leaving the checked stage one test short.
function(sorvane_add_gtest name)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK;TIMEOUT" "SOURCES;LIBS;CHECKED_ONLY" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  # Each test carries its program's name as a label, so that a tree can run some programs'
  # tests only (the checked tree: ctest -L).
  set(label ${name})
  set(filter "")
  if(SORVANE_CHECKED AND ARG_CHECKED_ONLY)
    sorvane_require_test_cases("${ARG_SOURCES}" "${ARG_CHECKED_ONLY}")
    list(JOIN ARG_CHECKED_ONLY ":" filter)
    # One label a test: a second one would have to travel through the discovery as a list.
    set(label checked_subset)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT} LABELS ${label})
  if(WIN32)
    # Under Wine the program's own time limit ends it a little before ctest's would, so that
    # the limit is the test's and a hung Wine process is ended with it.
    math(EXPR wine_limit "${ARG_TIMEOUT} - 15")
    list(APPEND props ENVIRONMENT SORVANE_WINE_TIMEOUT=${wine_limit})
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_FILTER "${filter}"
                       PROPERTIES ${props})
endfunction()

# Fails the configuration unless every Suite.Test of <cases> is defined by TEST or TEST_F in
# one of <sources>.
function(sorvane_require_test_cases sources cases)
  set(text "")
  foreach(source ${sources})
    file(READ ${CMAKE_CURRENT_SOURCE_DIR}/${source} content)
    string(APPEND text "${content}")
  endforeach()
  foreach(case ${cases})
    if(NOT case MATCHES "^([A-Za-z0-9_]+)\\.([A-Za-z0-9_]+)$")
      message(FATAL_ERROR "'${case}' is not Suite.Test")
    endif()
    if(NOT text MATCHES "TEST(_F)?\\(${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}\\)")
      message(FATAL_ERROR "no test case ${case} in ${sources}: rename it here too")
    endif()
  endforeach()
endfunction()

# Sources that only exist for one of the two targets.
function(sorvane_platform_sources out win32_list posix_list)
  if(WIN32)
    set(${out} ${win32_list} PARENT_SCOPE)
  else()
    set(${out} ${posix_list} PARENT_SCOPE)
  endif()
endfunction()
