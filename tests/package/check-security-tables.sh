#!/usr/bin/env bash
# What Windows enforces and Wine's msiexec ignores, read back from the built package and the
# generated install script: the rights of the data and log folders, and the step that sets the
# service's recovery after a crash. Wine installs the package without applying the rights and
# keeps no failure actions, so the rows themselves are what can be checked here;
# docs/security.md gives the checks on Windows.
# Usage: check-security-tables.sh <package.msi> <install-service.cmd>
set -uo pipefail
msi="${1:?package}"
script="${2:?install script}"
failed=0
sddl='O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)'
tab=$'\t'

# expect_row <table> <row>: the table, exported, holds exactly this row.
expect_row() {
  if ! msiinfo export "$msi" "$1" | tr -d '\r' | grep -qxF -- "$2"; then
    echo "FAIL: table $1 has no row: ${2//$tab/<tab>}"
    msiinfo export "$msi" "$1" 2>&1 | tr -d '\r' | sed 's/^/    /' | head -20
    failed=1
  fi
}
# expect_line <text>: the install script holds this line.
expect_line() {
  if ! tr -d '\r' <"$script" | grep -qxF -- "$1"; then
    echo "FAIL: $(basename "$script") has no line: $1"
    failed=1
  fi
}
sequence_of() {
  msiinfo export "$msi" InstallExecuteSequence | tr -d '\r' | awk -F'\t' -v a="$1" '$1 == a { print $3 }'
}

# The three folders locked to the same rights, applied where Windows Installer creates them.
expect_row MsiLockPermissionsEx "DataVendorFolderRights${tab}DataVendorFolder${tab}CreateFolder${tab}${sddl}${tab}"
expect_row MsiLockPermissionsEx "DataFolderRights${tab}DATADIR${tab}CreateFolder${tab}${sddl}${tab}"
expect_row MsiLockPermissionsEx "LogFolderRights${tab}LOGDIR${tab}CreateFolder${tab}${sddl}${tab}"
expect_row CreateFolder "DATADIR${tab}DataFolder"
expect_row CreateFolder "DataVendorFolder${tab}DataVendorFolder"
expect_row CreateFolder "LOGDIR${tab}LogFolder"
expect_row Directory "DATADIR${tab}DataVendorFolder${tab}Sorvane"
expect_row Directory "DataVendorFolder${tab}CommonAppDataFolder${tab}Kestrand"
# Permanent (16) and 64-bit (256): no uninstall takes the data folder.
expect_row Component "DataFolder${tab}{0D7E5C1A-3B64-4F2B-9C8D-1E2F3A4B5C07}${tab}DATADIR${tab}272${tab}${tab}"
expect_row Component "DataVendorFolder${tab}{0D7E5C1A-3B64-4F2B-9C8D-1E2F3A4B5C09}${tab}DataVendorFolder${tab}272${tab}${tab}"

# The package's own custom actions: entry points of its library in the Binary table (1),
# deferred (1024) as LocalSystem (2048), their failure failing the install (no 64).
expect_row Binary "SetupActions${tab}Binary.SetupActions"
# The first install's move-aside rule, given the package's ProgramData through CustomActionData
# (a property of the action's name, set by an immediate type 51 action just before it); only when
# no earlier version is present, and before the package creates and locks its folders.
expect_row CustomAction "PrepareDataFolderData${tab}51${tab}PrepareDataFolder${tab}[CommonAppDataFolder]${tab}"
expect_row CustomAction "PrepareDataFolder${tab}3073${tab}SetupActions${tab}PrepareDataFolder${tab}"
prepare=$(sequence_of PrepareDataFolder)
prepare_data=$(sequence_of PrepareDataFolderData)
expect_row InstallExecuteSequence "PrepareDataFolder${tab}NOT Installed AND NOT WIX_UPGRADE_DETECTED${tab}${prepare}"
expect_row InstallExecuteSequence "PrepareDataFolderData${tab}NOT Installed AND NOT WIX_UPGRADE_DETECTED${tab}${prepare_data}"
initialize=$(sequence_of InstallInitialize)
create=$(sequence_of CreateFolders)
if [ -z "$initialize" ] || [ -z "$create" ] || [ -z "$prepare" ] || [ -z "$prepare_data" ] ||
   [ "$initialize" -ge "$prepare_data" ] || [ "$prepare_data" -ge "$prepare" ] || [ "$create" -le "$prepare" ]; then
  echo "FAIL: not InstallInitialize ($initialize) < PrepareDataFolderData ($prepare_data) < PrepareDataFolder ($prepare) < CreateFolders ($create)"
  failed=1
fi

# Recovery and the preshutdown timeout: the library's configure step; after the service exists
# and before it starts, only when the service's component is being installed locally. Not the
# table and the action that Windows Installer documents as not working.
expect_row CustomAction "ConfigureServiceRecovery${tab}3073${tab}SetupActions${tab}ConfigureServiceRecovery${tab}"
configure=$(sequence_of ConfigureServiceRecovery)
expect_row InstallExecuteSequence "ConfigureServiceRecovery${tab}\$ServiceProgram=3${tab}${configure}"
install=$(sequence_of InstallServices)
start=$(sequence_of StartServices)
if [ -z "$configure" ] || [ -z "$install" ] || [ -z "$start" ] || [ "$install" -ge "$configure" ] ||
   [ "$start" -le "$configure" ]; then
  echo "FAIL: ConfigureServiceRecovery ($configure) is not between InstallServices ($install) and StartServices ($start)"
  failed=1
fi
# The library is the package's alone: no copy of the service program rides along in the Binary
# table any more.
if [ "$(msiinfo export "$msi" Binary | tr -d '\r' | tail -n +4 | cut -f1)" != "SetupActions" ]; then
  echo "FAIL: the Binary table holds more than the custom actions' library:"
  msiinfo export "$msi" Binary | sed 's/^/    /'
  failed=1
fi
if msiinfo tables "$msi" | tr -d '\r' | grep -qx MsiServiceConfigFailureActions ||
   [ -n "$(sequence_of MsiConfigureServices)" ]; then
  echo "FAIL: the package still carries MsiServiceConfigFailureActions or MsiConfigureServices"
  failed=1
fi

# The install script: the same rights on both folders through icacls, the same configure step.
expect_line 'call :secure_folder "%FOLDER%\LOG"'
expect_line '"%EXE%" --prepare-data-folder'
expect_line 'icacls "%~1" /setowner *S-1-5-18 >nul'
expect_line 'icacls "%~1" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX >nul'
expect_line '"%EXE%" --configure-service >nul'
if tr -d '\r' <"$script" | grep -q 'sc failure'; then
  echo "FAIL: $(basename "$script") still sets recovery through sc"
  failed=1
fi

if [ "$failed" -ne 0 ]; then
  exit 1
fi
echo "security tables and install script: as intended"
