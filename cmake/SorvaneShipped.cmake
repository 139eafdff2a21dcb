# The files as they ship: stripped copies of the shipped programs and libraries, each with its
# debug info in a file beside it, and the notices of the third-party code linked into them.
#
# The copies live in their own folder (shipped/, next-version/shipped/) and the build's bin/
# keeps the files as linked: the tests, the debugger and the hand-install scripts run bin/ with
# full debug info, the package and the release take shipped/. Stripping bin/ in place would
# lose the debug info of every test run and make each build relink what it just stripped.

find_program(SORVANE_PYTHON python3)
set(SORVANE_LINK_MAP_DIR ${CMAKE_BINARY_DIR}/link-maps)
set(SORVANE_NOTICES_NAME THIRD-PARTY-NOTICES.txt)
set(SORVANE_SPDX_NAME SorvaneVelmora-${SORVANE_VERSION}.spdx.json)

# The file name of a target's .exe or .dll, known when configuring (a custom command's outputs
# may not name it through a generator expression).
function(sorvane_target_file_name out target)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(prefix ${target} PREFIX)
  if(type STREQUAL "EXECUTABLE")
    set(${out} ${name}${CMAKE_EXECUTABLE_SUFFIX} PARENT_SCOPE)
  elseif(prefix STREQUAL "prefix-NOTFOUND")
    set(${out} ${CMAKE_SHARED_LIBRARY_PREFIX}${name}${CMAKE_SHARED_LIBRARY_SUFFIX} PARENT_SCOPE)
  else()
    set(${out} ${prefix}${name}${CMAKE_SHARED_LIBRARY_SUFFIX} PARENT_SCOPE)
  endif()
endfunction()

# sorvane_add_link_map(<target>)
# The linker writes its map of <target> to link-maps/<file name>.map: the notices are read
# from what it really linked.
function(sorvane_add_link_map target)
  file(MAKE_DIRECTORY ${SORVANE_LINK_MAP_DIR})
  target_link_options(${target} PRIVATE "-Wl,-Map=${SORVANE_LINK_MAP_DIR}/$<TARGET_FILE_NAME:${target}>.map")
endfunction()

# sorvane_add_shipped_copies(<out-var> <folder> <targets...>)
# <folder>/<file> is the target's file without debug info and <folder>/<file>.debug the debug
# info, which the first names in its .gnu_debuglink, so that gdb and symbolizers beside it find
# it. The symbol table goes with the debug info: Windows loads an image without one, and in the
# stripped files it was a fifth of the package. The stripped file gets its PE checksum (cmake/pe-checksum.py). Both carry the commit's
# time, which the package's cabinet records. Sets <out-var> to the stripped files.
function(sorvane_add_shipped_copies out folder)
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "no objcopy for the Windows build: run scripts/install-deps")
  endif()
  set(stripped_files)
  foreach(target ${ARGN})
    sorvane_target_file_name(file_name ${target})
    set(stripped ${folder}/${file_name})
    add_custom_command(
      OUTPUT ${stripped} ${stripped}.debug
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      # objcopy rewrites the PE header's time (from SOURCE_DATE_EPOCH when set, else now) in
      # both files; 0 is what the linker wrote (--no-insert-timestamp). The debug file's bytes
      # matter too: the stripped file carries its checksum.
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
              ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${stripped}.debug
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
              ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${stripped}.debug
              $<TARGET_FILE:${target}> ${stripped}
      COMMAND ${SORVANE_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/pe-checksum.py ${stripped}
      COMMAND touch -d @${SORVANE_SOURCE_DATE_EPOCH} ${stripped} ${stripped}.debug
      DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/pe-checksum.py
      COMMENT "Stripping ${file_name} into ${folder}"
      VERBATIM)
    list(APPEND stripped_files ${stripped})
  endforeach()
  set(${out} ${stripped_files} PARENT_SCOPE)
endfunction()

# sorvane_add_notices(<out-var> <folder> <targets...>)
# <folder>/THIRD-PARTY-NOTICES.txt and the SPDX component list, from the link maps of the
# targets (each given a map by sorvane_add_link_map). Sets <out-var> to the notices file.
function(sorvane_add_notices out folder)
  if(NOT SORVANE_PYTHON)
    message(FATAL_ERROR "python3 is needed for the third-party notices: run scripts/install-deps")
  endif()
  set(maps)
  foreach(target ${ARGN})
    list(APPEND maps "$<TARGET_FILE_NAME:${target}>=${SORVANE_LINK_MAP_DIR}/$<TARGET_FILE_NAME:${target}>.map")
  endforeach()
  set(notices ${folder}/${SORVANE_NOTICES_NAME})
  set(spdx ${folder}/${SORVANE_SPDX_NAME})
  set(script ${PROJECT_SOURCE_DIR}/cmake/third-party-notices.py)
  set(catalogue ${PROJECT_SOURCE_DIR}/install/third-party-components.json)
  add_custom_command(
    OUTPUT ${notices} ${spdx}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${SORVANE_PYTHON} ${script} --catalogue ${catalogue} --version ${SORVANE_VERSION}
            --epoch ${SORVANE_SOURCE_DATE_EPOCH} --notices ${notices} --spdx ${spdx}
            --own ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} --map ${maps}
    COMMAND touch -d @${SORVANE_SOURCE_DATE_EPOCH} ${notices} ${spdx}
    DEPENDS ${ARGN} ${script} ${catalogue}
    COMMENT "Writing ${notices} from the link maps"
    VERBATIM)
  set(${out} ${notices} PARENT_SCOPE)
endfunction()
