# The File and Component tables of a built package, read back with msiinfo:
#   cmake -DMSI=<package.msi> -DVERSION=<major.minor.patch> -P FileTableTest.cmake
# Every program and library we ship must carry its version and language there, and none may
# keep a file-hash row: Windows Installer would otherwise take it for an unversioned file and
# keep any versioned copy already installed in its place.

# Run as a script, outside the project: the project's own policies (CMP0007 among them).
cmake_minimum_required(VERSION 3.25)

find_program(MSIINFO msiinfo REQUIRED)
set(shipped SorvaneVelmoraService.exe SorvaneVelmora.dll SorvaneReactivator.exe SorvaneReactivator.dll
            sorvane-cli.exe)

function(export_table table out)
  execute_process(COMMAND ${MSIINFO} export ${MSI} ${table} OUTPUT_VARIABLE text RESULT_VARIABLE result
                  ERROR_QUIET)
  if(NOT result EQUAL 0)
    set(text "")
  endif()
  string(REPLACE "\r" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

export_table(File files)
message("msiinfo export ${MSI} File:\n${files}")
set(failures "")
foreach(name IN LISTS shipped)
  # File, Component_, FileName, FileSize, Version, Language, Attributes, Sequence
  if(NOT files MATCHES "\n([^\t\n]+)\t[^\t\n]*\t([^\t\n]*\\|)?${name}\t[0-9]+\t([^\t\n]*)\t([^\t\n]*)\t")
    string(APPEND failures "no File row for ${name}\n")
    continue()
  endif()
  set(key "${CMAKE_MATCH_1}")
  if(NOT CMAKE_MATCH_3 STREQUAL "${VERSION}.0")
    string(APPEND failures "${name}: Version is '${CMAKE_MATCH_3}', not '${VERSION}.0'\n")
  endif()
  if(NOT CMAKE_MATCH_4 STREQUAL "1033")
    string(APPEND failures "${name}: Language is '${CMAKE_MATCH_4}', not '1033'\n")
  endif()
  list(APPEND keys "${key}")
endforeach()

# A package without the table at all is as good as one without the rows.
export_table(MsiFileHash hashes)
foreach(key IN LISTS keys)
  if(hashes MATCHES "\n${key}\t")
    string(APPEND failures "${key} still has a MsiFileHash row\n")
  endif()
endforeach()

# Two components with one GUID are one component to Windows Installer: the attributes of one
# (a permanent folder, say) decide the fate of the other's files too.
export_table(Component components)
string(REPLACE "\n" ";" rows "${components}")
set(seen_ids "")
foreach(row IN LISTS rows)
  # Component, ComponentId, Directory_, Attributes, Condition, KeyPath
  if(row MATCHES "^([^\t]+)\t({[0-9A-Fa-f-]+})\t")
    string(TOUPPER "${CMAKE_MATCH_2}" id)
    list(FIND seen_ids "${id}" earlier)
    if(NOT earlier EQUAL -1)
      string(APPEND failures "component ${CMAKE_MATCH_1} shares its GUID ${id} with another component\n")
    endif()
    list(APPEND seen_ids "${id}")
  endif()
endforeach()
if(NOT seen_ids)
  string(APPEND failures "no Component rows with a GUID\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
