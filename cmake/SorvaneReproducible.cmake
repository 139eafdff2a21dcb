# The same commit gives the same bytes, whichever folder it is built in and whenever.
# Included by the top-level CMakeLists.txt for every tree; what varies otherwise:
# - the PE header's link time (and the export and resource directories' times), which ld
#   writes by default;
# - the source and build folders, which reach the binaries through __FILE__ in log calls and
#   assertions, and the debug info through its file names and compilation folder;
# - the times the package carries (cmake/SorvaneShipped.cmake and cmake/SorvanePackage.cmake
#   use SORVANE_SOURCE_DATE_EPOCH for those).

# The time of the commit being built, not of the build: the package's summary and cabinet
# carry it. SOURCE_DATE_EPOCH from the environment wins, as everywhere else.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(SORVANE_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE SORVANE_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_result ERROR_QUIET)
  if(NOT git_result EQUAL 0 OR NOT SORVANE_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    # Not a git checkout (an unpacked source archive): a fixed time rather than a varying one.
    set(SORVANE_SOURCE_DATE_EPOCH 315532800)
  endif()
endif()
if(NOT SORVANE_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH '${SORVANE_SOURCE_DATE_EPOCH}' is not a number of seconds")
endif()

if(WIN32)
  # The last map that matches wins, so the build folder (often inside the source folder) comes
  # second. The fixed names keep the debug info readable: in gdb,
  # `set substitute-path /sorvane <checkout>` finds the sources again.
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=/sorvane
                      -ffile-prefix-map=${CMAKE_BINARY_DIR}=/sorvane/build)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
