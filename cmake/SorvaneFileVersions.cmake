# A step of the package build, run on the finished .msi:
#   cmake -DMSI=<package.msi> -DVERSION=<major.minor.patch> -P SorvaneFileVersions.cmake
#
# wixl leaves the File table's Version column empty and writes a MsiFileHash row for each file
# instead, so Windows Installer takes our programs and libraries for unversioned files. Under
# its rule that a versioned file wins over an unversioned one, a versioned copy already at
# the target path would then be kept, and the install would still report success. Every .exe
# and .dll we ship carries the project's version in its version resource (cmake/VersionInfo.rc.in):
# this writes that version and the resource's language into their File rows, and drops their
# hash rows, which Windows Installer only reads for unversioned files.

# Run as a script, outside the project, so no policy is set unless this sets it: the same
# version as the project gives the lists the empty fields of a table row (CMP0007).
cmake_minimum_required(VERSION 3.25)

foreach(required MSI VERSION)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "SorvaneFileVersions.cmake needs -D${required}=...")
  endif()
endforeach()
find_program(MSIINFO msiinfo)
find_program(MSIBUILD msibuild)
if(NOT MSIINFO OR NOT MSIBUILD)
  message(FATAL_ERROR "msiinfo and msibuild are needed for the Windows package: run scripts/install-deps")
endif()

# FILEVERSION major,minor,patch,0, and the resource's one translation, 0x409 (U.S. English).
set(file_version "${VERSION}.0")
set(file_language 1033)

execute_process(COMMAND ${MSIINFO} export ${MSI} File
                OUTPUT_VARIABLE table RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "msiinfo could not read the File table of ${MSI}")
endif()
string(REPLACE "\r" "" table "${table}")
string(REPLACE ";" "\\;" table "${table}")
string(REPLACE "\n" ";" rows "${table}")
# The export's first three lines name the columns, their types, and the table and its key.
list(POP_FRONT rows columns)
list(POP_FRONT rows)
list(POP_FRONT rows)
string(REPLACE "\t" ";" columns "${columns}")
list(FIND columns File key_column)
list(FIND columns FileName name_column)
if(key_column LESS 0 OR name_column LESS 0)
  message(FATAL_ERROR "the File table of ${MSI} has no File or FileName column: ${columns}")
endif()

set(versioned 0)
foreach(row IN LISTS rows)
  if(row STREQUAL "")
    continue()
  endif()
  string(REPLACE "\t" ";" fields "${row}")
  list(GET fields ${key_column} key)
  list(GET fields ${name_column} name)
  # A FileName is "short|long" or just the name.
  string(REGEX REPLACE "^.*\\|" "" name "${name}")
  if(NOT name MATCHES "\\.([Ee][Xx][Ee]|[Dd][Ll][Ll])$")
    continue()
  endif()
  foreach(query
      "UPDATE `File` SET `Version` = '${file_version}', `Language` = '${file_language}' WHERE `File` = '${key}'"
      "DELETE FROM `MsiFileHash` WHERE `File_` = '${key}'")
    execute_process(COMMAND ${MSIBUILD} ${MSI} -q "${query}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "msibuild failed on ${MSI}: ${query}")
    endif()
  endforeach()
  math(EXPR versioned "${versioned} + 1")
endforeach()
if(versioned EQUAL 0)
  message(FATAL_ERROR "no .exe or .dll in the File table of ${MSI}")
endif()
