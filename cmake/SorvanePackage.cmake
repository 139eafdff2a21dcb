# What ships to Windows users: the version resource of every program and library, and the
# .msi that installs them. The top-level CMakeLists.txt includes this before its folders,
# which may then name the packages, and calls sorvane_add_package() once every target exists.

include(SorvanePackageSecurity)

# The upgrade test installs a package of the next patch version over this one.
math(EXPR SORVANE_NEXT_VERSION_PATCH "${SORVANE_VERSION_PATCH} + 1")
set(SORVANE_NEXT_VERSION ${SORVANE_VERSION_MAJOR}.${SORVANE_VERSION_MINOR}.${SORVANE_NEXT_VERSION_PATCH})
set(SORVANE_NEXT_VERSION_DIR ${CMAKE_BINARY_DIR}/next-version)
set(SORVANE_MSI ${CMAKE_BINARY_DIR}/package/SorvaneVelmora-${SORVANE_VERSION}-x64.msi)
set(SORVANE_NEXT_MSI ${SORVANE_NEXT_VERSION_DIR}/package/SorvaneVelmora-${SORVANE_NEXT_VERSION}-x64.msi)
# What the package and a release take: stripped copies of the shipped files (SorvaneShipped.cmake).
set(SORVANE_SHIPPED_DIR ${CMAKE_BINARY_DIR}/shipped)
set(SORVANE_RELEASE_FILES_DIR ${CMAKE_BINARY_DIR}/release-files)
set(SORVANE_RELEASE_MSI ${CMAKE_BINARY_DIR}/release-package/SorvaneVelmora-${SORVANE_VERSION}-x64.msi)
include(SorvaneShipped)

# The shipped targets, each with the description its version resource gives.
set(SORVANE_SHIPPED
  SorvaneVelmoraService       "Sorvane Velmora service"
  SorvaneVelmora              "Sorvane Velmora program-deactivation engine"
  SorvaneReactivator          "Sorvane program launcher"
  SorvaneReactivatorLibrary   "Sorvane reactivator library"
  sorvane-cli                 "Sorvane Velmora command-line client"
  SorvaneSetupActions         "Sorvane Velmora package custom actions")

# sorvane_add_version_info(<target> <description> <version> [<file-of>])
# Gives the target's .exe or .dll a VERSIONINFO resource with that major.minor.patch version.
# The file names in it are those of <file-of> (default: the target itself).
function(sorvane_add_version_info target description version)
  set(file_of ${target})
  if(ARGC GREATER 3)
    set(file_of ${ARGV3})
  endif()
  string(REPLACE "." ";" parts ${version})
  list(GET parts 0 SORVANE_VERSION_MAJOR)
  list(GET parts 1 SORVANE_VERSION_MINOR)
  list(GET parts 2 SORVANE_VERSION_PATCH)
  set(SORVANE_VERSION ${version})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(SORVANE_FILE_TYPE VFT_APP)
  else()
    set(SORVANE_FILE_TYPE VFT_DLL)
  endif()
  set(SORVANE_TARGET ${file_of})
  set(SORVANE_FILE_DESCRIPTION "${description}")
  set(template ${CMAKE_BINARY_DIR}/version-info/${target}.rc.in)
  set(script ${CMAKE_BINARY_DIR}/version-info/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/VersionInfo.rc.in ${template} @ONLY)
  # The file names come from the target itself, so that a renamed output cannot drift.
  file(GENERATE OUTPUT ${script} INPUT ${template})
  target_sources(${target} PRIVATE ${script})
endfunction()

# sorvane_add_next_version(<target> <description>)
# Builds <target> once more, from the same sources and libraries, as <target>-next: the same
# file name, the next version in its resource, in next-version/bin. Only the target's own
# sources are compiled twice; the libraries it links are shared.
function(sorvane_add_next_version target description)
  get_target_property(type ${target} TYPE)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(clone ${target}-next)
  set(clone_sources)
  foreach(source ${sources})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
    if(NOT source MATCHES "/version-info/")
      list(APPEND clone_sources ${source})
    endif()
  endforeach()
  if(type STREQUAL "EXECUTABLE")
    add_executable(${clone} EXCLUDE_FROM_ALL ${clone_sources})
  else()
    add_library(${clone} SHARED EXCLUDE_FROM_ALL ${clone_sources})
  endif()
  foreach(property LINK_LIBRARIES INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_OPTIONS
                   WIN32_EXECUTABLE PREFIX IMPORT_PREFIX)
    get_target_property(value ${target} ${property})
    # An empty PREFIX is a value too: it keeps the "lib" off the DLL's name.
    if(NOT value STREQUAL "value-NOTFOUND")
      set_target_properties(${clone} PROPERTIES ${property} "${value}")
    endif()
  endforeach()
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  set_target_properties(${clone} PROPERTIES
    OUTPUT_NAME ${output_name}
    RUNTIME_OUTPUT_DIRECTORY ${SORVANE_NEXT_VERSION_DIR}/bin
    LIBRARY_OUTPUT_DIRECTORY ${SORVANE_NEXT_VERSION_DIR}/bin
    ARCHIVE_OUTPUT_DIRECTORY ${SORVANE_NEXT_VERSION_DIR}/lib)
  sorvane_add_version_info(${clone} "${description}" ${SORVANE_NEXT_VERSION} ${target})
  # Generated sources of the original (the message table) exist before the clone compiles.
  add_dependencies(${clone} ${target})
endfunction()

# sorvane_add_msi(<target> <version> <bin folder> <output .msi> [ALL] PACKS <targets...>)
function(sorvane_add_msi target version bin_dir msi)
  cmake_parse_arguments(ARG "ALL" "" "PACKS" ${ARGN})
  set(all)
  if(ARG_ALL)
    set(all ALL)
  endif()
  set(source ${PROJECT_SOURCE_DIR}/install/SorvaneVelmora.wxs)
  set(fix_summary ${PROJECT_SOURCE_DIR}/cmake/msi-fix-summary.py)
  set(file_versions ${PROJECT_SOURCE_DIR}/cmake/SorvaneFileVersions.cmake)
  get_filename_component(package_dir ${msi} DIRECTORY)
  set(unfinished ${msi}.unfinished)
  # wixl looks for the files relative to the folder it runs in, never by absolute path.
  cmake_path(RELATIVE_PATH bin_dir BASE_DIRECTORY ${CMAKE_BINARY_DIR})
  # The service's log files must go before the LOG folder can. Windows Installer would take a
  # wildcard RemoveFile row for that, but wixl cannot write one and Wine's msiexec does not
  # expand wildcards; a deferred action, run as LocalSystem like the service that wrote the
  # files, deletes them on uninstall just before the files and folders go. A failure leaves
  # the folder behind, nothing worse. The removal of the old version in an upgrade is an
  # uninstall too (REMOVE is ALL there as well), but one that Windows Installer marks with
  # UPGRADINGPRODUCTCODE: the logs then stay, for the new version's service and whoever reads
  # them after the upgrade, and the folder stays with them.
  # Only when there is a log: del names every pattern it finds nothing for on standard error,
  # which an uninstall without debug logging would show as a failure.
  set(log_files "[LOGDIR]${SORVANE_LOG_FILE_PREFIX}*${SORVANE_LOG_FILE_SUFFIX}")
  set(clear_log_action
      "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('ClearLogFolder', 3170, 'LOGDIR', '\"[System64Folder]cmd.exe\" /c if exist \"${log_files}\" del /f /q \"${log_files}\"')")
  set(clear_log_step
      "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('ClearLogFolder', 'REMOVE~=\"ALL\" AND NOT UPGRADINGPRODUCTCODE', 3499)")
  # The old version is removed before anything of this one is installed, and in the same
  # transaction, so that a failed upgrade rolls back to the old version: right after
  # InstallInitialize, before any action that writes to the script. wixl schedules it after
  # InstallServices and cannot be told otherwise, which interleaves the old version's removal
  # with the new one's install on the same components.
  set(upgrade_step
      "UPDATE `InstallExecuteSequence` SET `Sequence` = 1501 WHERE `Action` = 'RemoveExistingProducts'")
  sorvane_msi_security_steps(security_steps security_tables ${unfinished})
  # One product code per version, the same in every build of it, instead of wixl's random one.
  string(UUID product_code NAMESPACE ${SORVANE_UPGRADE_CODE} NAME "SorvaneVelmora ${version}" TYPE SHA1 UPPER)
  add_custom_command(
    OUTPUT ${msi}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${package_dir}
    COMMAND ${SORVANE_WIXL} --arch x64 -D Version=${version} -D BinDir=${bin_dir} -D ProductCode=${product_code}
            ${SORVANE_WIXL_NAME_DEFINES} -o ${unfinished} ${source}
    COMMAND ${SORVANE_MSIBUILD} ${unfinished} -q ${upgrade_step}
    COMMAND ${SORVANE_MSIBUILD} ${unfinished} -q ${clear_log_action}
    COMMAND ${SORVANE_MSIBUILD} ${unfinished} -q ${clear_log_step}
    ${security_steps}
    COMMAND ${CMAKE_COMMAND} -DMSI=${unfinished} -DVERSION=${version} -P ${file_versions}
    # Last of all, once every table is final: the summary's times and package code.
    COMMAND ${SORVANE_PYTHON} ${fix_summary} ${unfinished} ${version} ${SORVANE_SOURCE_DATE_EPOCH}
    COMMAND ${CMAKE_COMMAND} -E rename ${unfinished} ${msi}
    DEPENDS ${source} ${ARG_PACKS} ${security_tables} ${file_versions} ${fix_summary}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Building ${msi}"
    VERBATIM)
  add_custom_target(${target} ${all} DEPENDS ${msi})
endfunction()

# The version resources of the shipped files and the two packages: this version, built with
# everything, and the next one, built for the upgrade test.
function(sorvane_add_package)
  if(NOT WIN32)
    return()
  endif()
  find_program(SORVANE_WIXL wixl)
  find_program(SORVANE_MSIBUILD msibuild)
  if(NOT SORVANE_WIXL OR NOT SORVANE_MSIBUILD)
    message(FATAL_ERROR "wixl and msibuild are needed for the Windows package: run scripts/install-deps")
  endif()

  set(shipped ${SORVANE_SHIPPED})
  set(shipped_targets)
  set(next_version_targets)
  while(shipped)
    list(POP_FRONT shipped target description)
    sorvane_add_next_version(${target} "${description}")
    sorvane_add_version_info(${target} "${description}" ${SORVANE_VERSION})
    list(APPEND shipped_targets ${target})
    list(APPEND next_version_targets ${target}-next)
  endwhile()

  file(READ ${PROJECT_SOURCE_DIR}/install/SorvaneVelmora.wxs wxs)
  if(NOT wxs MATCHES "UpgradeCode=\"([-0-9A-Fa-f]+)\"")
    message(FATAL_ERROR "install/SorvaneVelmora.wxs names no UpgradeCode")
  endif()
  set(SORVANE_UPGRADE_CODE ${CMAKE_MATCH_1})

  # The packages take the stripped copies and the notices (cmake/SorvaneShipped.cmake); the
  # next version's package the same notices, since it links the same code.
  foreach(target ${shipped_targets})
    sorvane_add_link_map(${target})
  endforeach()
  sorvane_add_shipped_copies(shipped_files ${SORVANE_SHIPPED_DIR} ${shipped_targets})
  sorvane_add_notices(notices ${SORVANE_SHIPPED_DIR} ${shipped_targets})
  sorvane_add_shipped_copies(next_shipped_files ${SORVANE_NEXT_VERSION_DIR}/shipped ${next_version_targets})
  set(next_notices ${SORVANE_NEXT_VERSION_DIR}/shipped/${SORVANE_NOTICES_NAME})
  add_custom_command(OUTPUT ${next_notices}
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different ${notices} ${next_notices}
                     COMMAND touch -d @${SORVANE_SOURCE_DATE_EPOCH} ${next_notices}
                     DEPENDS ${notices} VERBATIM)

  sorvane_add_msi(sorvane_msi ${SORVANE_VERSION} ${SORVANE_SHIPPED_DIR} ${SORVANE_MSI}
                  ALL PACKS ${shipped_files} ${notices})
  sorvane_add_msi(sorvane_next_msi ${SORVANE_NEXT_VERSION} ${SORVANE_NEXT_VERSION_DIR}/shipped ${SORVANE_NEXT_MSI}
                  PACKS ${next_shipped_files} ${next_notices})

  # For scripts/release: the shipped files and the notices, then the package of whatever it
  # put into release-files/ (the same files, signed when it was given a key). The same rule as
  # the packages above, so that a release is packed exactly as the tests' package is.
  add_custom_target(sorvane_shipped DEPENDS ${shipped_files} ${notices} ${SORVANE_SHIPPED_DIR}/${SORVANE_SPDX_NAME})
  set(release_files)
  foreach(file ${shipped_files} ${notices})
    cmake_path(GET file FILENAME name)
    list(APPEND release_files ${SORVANE_RELEASE_FILES_DIR}/${name})
  endforeach()
  sorvane_add_msi(sorvane_release_msi ${SORVANE_VERSION} ${SORVANE_RELEASE_FILES_DIR} ${SORVANE_RELEASE_MSI}
                  PACKS ${release_files})
endfunction()
