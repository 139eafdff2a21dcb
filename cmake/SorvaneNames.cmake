# The system's names, once. The code reads them from the header generated here
# (common/SystemNames.h), the package from wixl's -D variables, the install scripts and the
# shell scripts from files generated into the build tree. A name changed anywhere else would
# leave a service that its clients, its package or its scripts can no longer find.
# Bracket arguments keep the backslashes as they are.

set(SORVANE_PIPE_NAME [[\\.\pipe\kestrand\sorvane\service]])
# What the version resource of every shipped file names as its product.
set(SORVANE_PRODUCT_NAME [[Sorvane Velmora]])
# The service manager's name of the service, also its event source.
set(SORVANE_SERVICE_NAME [[SorvaneVelmoraService]])
# File names of what ships, without the extension: the targets take their output names from here.
set(SORVANE_SERVICE_PROGRAM [[SorvaneVelmoraService]])
set(SORVANE_ENGINE_LIBRARY [[SorvaneVelmora]])
set(SORVANE_REACTIVATOR_PROGRAM [[SorvaneReactivator]])
set(SORVANE_REACTIVATOR_LIBRARY [[SorvaneReactivator]])
set(SORVANE_CLI_PROGRAM [[sorvane-cli]])
# The package's own custom actions: carried in its Binary table, never installed.
set(SORVANE_SETUP_ACTIONS_LIBRARY [[SorvaneSetupActions]])
# Where the engine keeps its state: these two folders below the known folder ProgramData,
# wherever the system keeps it; outside the install folder, so that it outlives an upgrade.
set(SORVANE_DATA_VENDOR_FOLDER [[Kestrand]])
set(SORVANE_DATA_PRODUCT_FOLDER [[Sorvane]])
# The install folder below Program Files: the maker's folder, then the product's.
set(SORVANE_VENDOR_FOLDER [[Kestrand]])
set(SORVANE_PRODUCT_FOLDER [[Sorvane]])
# The service's log: this folder beside the executable, one file per process start, named
# prefix, local start time, suffix.
set(SORVANE_LOG_FOLDER [[LOG]])
set(SORVANE_LOG_FILE_PREFIX [[sorvane-service-log-]])
set(SORVANE_LOG_FILE_SUFFIX [[.log]])

# The rights of the two folders that the LocalSystem service reads and writes: the engine's
# data folder and the log folder. A folder made under ProgramData inherits rights that let any
# local user create files in it and own them; a standard user could then plant what the engine
# reads, or a link where the service writes its next log. So: full control for SYSTEM and
# Administrators, read and execute for Users, nothing inherited, and SYSTEM as the owner, so
# that a folder someone else made first stops being theirs. One list of grants, written below
# as SDDL for the code and the package, and as icacls arguments for install-service.cmd.
set(SORVANE_FOLDER_OWNER SY)
set(SORVANE_FOLDER_GRANTS SY FULL BA FULL BU READ_EXECUTE)

# The engine binds its library by file name: natively a shared object named the platform's way.
if(WIN32)
  set(SORVANE_ENGINE_LIBRARY_FILE ${SORVANE_ENGINE_LIBRARY}.dll)
else()
  set(SORVANE_ENGINE_LIBRARY_FILE
      ${CMAKE_SHARED_LIBRARY_PREFIX}${SORVANE_ENGINE_LIBRARY}${CMAKE_SHARED_LIBRARY_SUFFIX})
endif()

# The grants in both notations. Each grant applies to the folder, its subfolders and its files.
set(sid_SY S-1-5-18)      # SYSTEM
set(sid_BA S-1-5-32-544)  # Administrators
set(sid_BU S-1-5-32-545)  # Users
set(sddl_FULL FA)
set(icacls_FULL F)
set(sddl_READ_EXECUTE 0x1200a9)  # FILE_GENERIC_READ | FILE_GENERIC_EXECUTE
set(icacls_READ_EXECUTE RX)
set(SORVANE_FOLDER_SDDL "O:${SORVANE_FOLDER_OWNER}D:PAI")
set(SORVANE_FOLDER_ICACLS_OWNER "*${sid_${SORVANE_FOLDER_OWNER}}")
set(SORVANE_FOLDER_ICACLS_GRANTS "/inheritance:r /grant:r")
set(grants ${SORVANE_FOLDER_GRANTS})
while(grants)
  list(POP_FRONT grants who right)
  if(NOT DEFINED sid_${who} OR NOT DEFINED sddl_${right})
    message(FATAL_ERROR "SORVANE_FOLDER_GRANTS: unknown account '${who}' or right '${right}'")
  endif()
  string(APPEND SORVANE_FOLDER_SDDL "(A;OICI;${sddl_${right}};;;${who})")
  string(APPEND SORVANE_FOLDER_ICACLS_GRANTS " *${sid_${who}}:(OI)(CI)${icacls_${right}}")
endwhile()

set(SORVANE_SYSTEM_NAMES_DIR ${CMAKE_BINARY_DIR}/system-names)
configure_file(${PROJECT_SOURCE_DIR}/common/SystemNames.h.in
               ${SORVANE_SYSTEM_NAMES_DIR}/common/SystemNames.h @ONLY)
# For the shell scripts, which read the names of the tree they drive.
configure_file(${CMAKE_CURRENT_LIST_DIR}/system-names.sh.in ${CMAKE_BINARY_DIR}/system-names.sh @ONLY)

# wixl's preprocessor variables for install/SorvaneVelmora.wxs.
set(SORVANE_WIXL_NAME_DEFINES
  -D ServiceName=${SORVANE_SERVICE_NAME}
  -D ServiceProgram=${SORVANE_SERVICE_PROGRAM}.exe
  -D EngineLibrary=${SORVANE_ENGINE_LIBRARY}.dll
  -D ReactivatorProgram=${SORVANE_REACTIVATOR_PROGRAM}.exe
  -D ReactivatorLibrary=${SORVANE_REACTIVATOR_LIBRARY}.dll
  -D CliProgram=${SORVANE_CLI_PROGRAM}.exe
  -D SetupActionsLibrary=${SORVANE_SETUP_ACTIONS_LIBRARY}.dll
  -D VendorFolder=${SORVANE_VENDOR_FOLDER}
  -D ProductFolder=${SORVANE_PRODUCT_FOLDER}
  -D LogFolder=${SORVANE_LOG_FOLDER}
  -D DataVendorFolder=${SORVANE_DATA_VENDOR_FOLDER}
  -D DataProductFolder=${SORVANE_DATA_PRODUCT_FOLDER})
