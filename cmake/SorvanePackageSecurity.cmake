# What the package sets that Windows enforces and wixl cannot write: the rights of the two
# folders that the LocalSystem service reads and writes. Windows Installer 5 reads them from a
# table of its own; msibuild adds it to what wixl built. Wine's msiexec does not know the table
# and installs without it: the service sets the folders' rights itself as well
# (service/datafolder/FolderSecurity.cpp, service/datafolder/DataFolderGuard.cpp), and docs/security.md says how to
# check them on Windows. The service's recovery is set by the service program
# (install/SorvaneVelmora.wxs).

set(SORVANE_PACKAGE_TABLES_DIR ${CMAKE_BINARY_DIR}/package-tables)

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

  # wixl writes no permanent attribute: the data folder's component and the maker's keep 64-bit
  # (256) and become permanent (16), so that no uninstall takes the folders.
  set(permanent_data_folder
      "UPDATE `Component` SET `Attributes` = 272 WHERE `Component` = 'DataFolder' OR `Component` = 'DataVendorFolder'")

  set(${commands_var}
    COMMAND ${SORVANE_MSIBUILD} ${msi} -i ${lock_table}
    COMMAND ${SORVANE_MSIBUILD} ${msi} -q ${permanent_data_folder}
    PARENT_SCOPE)
  set(${depends_var} ${lock_table} PARENT_SCOPE)
endfunction()
