# What the package sets that Windows enforces and wixl cannot write: the rights of the two
# folders that the LocalSystem service reads and writes, and the service's recovery after a
# crash. Windows Installer 5 reads both from tables of their own; msibuild adds them to what
# wixl built. Wine's msiexec knows neither table and installs without them: the service sets
# the folders' rights itself as well (service/FolderSecurity.cpp, service/DataFolderGuard.cpp),
# and docs/security.md says how to check both on Windows.

set(SORVANE_PACKAGE_TABLES_DIR ${CMAKE_BINARY_DIR}/package-tables)

# Restart 5 s after the first and the second failure, then nothing, the count of failures
# forgotten after a day without one. Three restarts in a row would only hide a service that
# cannot run; two cover a crash that the next start does not repeat.
set(SORVANE_RECOVERY_ACTIONS restart/5000 restart/5000 none/0)
set(SORVANE_RECOVERY_RESET_SECONDS 86400)
# Whether a stop with an error exit code counts as a failure too (the failure-actions flag) is
# left off, as the service manager sets it for a new service: the service reports every stop
# it makes itself with NO_ERROR, a start-up failure included, so only a process that ends
# without reporting SERVICE_STOPPED (a crash, a kill) is a failure, and that is what recovery
# is for.

# The same actions in the package's notation (SC_ACTION numbers and delays, separated by [~])
# and in sc's ("restart/5000/.../""/0": sc takes an empty action for none).
set(SORVANE_RECOVERY_MSI_ACTIONS)
set(SORVANE_RECOVERY_MSI_DELAYS)
set(SORVANE_RECOVERY_SC_ACTIONS)
foreach(step ${SORVANE_RECOVERY_ACTIONS})
  string(REPLACE "/" ";" step ${step})
  list(GET step 0 what)
  list(GET step 1 delay)
  if(what STREQUAL "restart")
    list(APPEND SORVANE_RECOVERY_MSI_ACTIONS 1)
    list(APPEND SORVANE_RECOVERY_SC_ACTIONS restart ${delay})
  elseif(what STREQUAL "none")
    list(APPEND SORVANE_RECOVERY_MSI_ACTIONS 0)
    list(APPEND SORVANE_RECOVERY_SC_ACTIONS [[""]] ${delay})
  else()
    message(FATAL_ERROR "SORVANE_RECOVERY_ACTIONS: unknown action '${what}'")
  endif()
  list(APPEND SORVANE_RECOVERY_MSI_DELAYS ${delay})
endforeach()
list(JOIN SORVANE_RECOVERY_MSI_ACTIONS "[~]" SORVANE_RECOVERY_MSI_ACTIONS)
list(JOIN SORVANE_RECOVERY_MSI_DELAYS "[~]" SORVANE_RECOVERY_MSI_DELAYS)
list(JOIN SORVANE_RECOVERY_SC_ACTIONS "/" SORVANE_RECOVERY_SC_ACTIONS)

# A table in Windows Installer's text archive format (.idt), which msibuild imports: the column
# names, their types, the table name and its key, then one row per line, fields separated by
# tabs. The rows are passed by the names of the variables that hold them, so that a semicolon
# in a field (every SDDL has some) is never taken for a CMake list separator.
function(sorvane_write_msi_table file header types key)
  set(text "${header}\r\n${types}\r\n${key}\r\n")
  foreach(row ${ARGN})
    string(APPEND text "${${row}}\r\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}" @ONLY)
endfunction()

# sorvane_msi_security_steps(<commands-var> <depends-var> <msi>)
# Sets <commands-var> to the COMMAND lines that amend <msi> in place, and <depends-var> to the
# files they read.
function(sorvane_msi_security_steps commands_var depends_var msi)
  set(tab "\t")

  # The data folder's and the log folder's rights. Windows Installer applies them when it
  # creates the folders, and again over a folder that already exists.
  set(data_row "DataFolderRights${tab}DATADIR${tab}CreateFolder${tab}${SORVANE_FOLDER_SDDL}${tab}")
  # The maker's folder above it too: its owner could rename the data folder away and put
  # another, or a link, in its place.
  set(vendor_row "DataVendorFolderRights${tab}DataVendorFolder${tab}CreateFolder${tab}${SORVANE_FOLDER_SDDL}${tab}")
  set(log_row "LogFolderRights${tab}LOGDIR${tab}CreateFolder${tab}${SORVANE_FOLDER_SDDL}${tab}")
  set(lock_table ${SORVANE_PACKAGE_TABLES_DIR}/MsiLockPermissionsEx.idt)
  sorvane_write_msi_table(${lock_table}
    "MsiLockPermissionsEx${tab}LockObject${tab}Table${tab}SDDLText${tab}Condition"
    "s72${tab}s72${tab}s32${tab}l0${tab}S255"
    "MsiLockPermissionsEx${tab}MsiLockPermissionsEx"
    vendor_row data_row log_row)

  # Failure actions, set when the service's component is installed (a first install, and the
  # new version's in an upgrade, which installs the service afresh).
  set(recovery_row
      "ServiceRecovery${tab}${SORVANE_SERVICE_NAME}${tab}1${tab}${SORVANE_RECOVERY_RESET_SECONDS}${tab}${tab}${tab}${SORVANE_RECOVERY_MSI_ACTIONS}${tab}${SORVANE_RECOVERY_MSI_DELAYS}${tab}ServiceProgram")
  set(recovery_table ${SORVANE_PACKAGE_TABLES_DIR}/MsiServiceConfigFailureActions.idt)
  sorvane_write_msi_table(${recovery_table}
    "MsiServiceConfigFailureActions${tab}Name${tab}Event${tab}ResetPeriod${tab}RebootMessage${tab}Command${tab}Actions${tab}DelayActions${tab}Component_"
    "s72${tab}s255${tab}i2${tab}I4${tab}L255${tab}L255${tab}S0${tab}S0${tab}s72"
    "MsiServiceConfigFailureActions${tab}MsiServiceConfigFailureActions"
    recovery_row)

  # wixl writes no permanent attribute: the data folder's component and the maker's keep 64-bit
  # (256) and become permanent (16), so that no uninstall takes the folders.
  set(permanent_data_folder
      "UPDATE `Component` SET `Attributes` = 272 WHERE `Component` = 'DataFolder' OR `Component` = 'DataVendorFolder'")
  # The failure actions take effect in their own standard action, right after the service is
  # installed (InstallServices is 5800); earlier versions of Windows Installer skip it.
  set(configure_services_step
      "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('MsiConfigureServices', 'VersionMsi >= \"5.00\"', 5850)")

  set(${commands_var}
    COMMAND ${SORVANE_MSIBUILD} ${msi} -i ${lock_table}
    COMMAND ${SORVANE_MSIBUILD} ${msi} -q ${permanent_data_folder}
    COMMAND ${SORVANE_MSIBUILD} ${msi} -i ${recovery_table}
    COMMAND ${SORVANE_MSIBUILD} ${msi} -q ${configure_services_step}
    PARENT_SCOPE)
  set(${depends_var} ${lock_table} ${recovery_table} PARENT_SCOPE)
endfunction()
