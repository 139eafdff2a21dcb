#!/usr/bin/env bash
# The order in which the built package's InstallExecuteSequence runs an upgrade, read back with
# msiinfo: the old version's removal comes right after InstallInitialize, before any action that
# writes to the script, where Windows Installer removes it first and can still roll back to it.
# Wine's msiexec runs the actions in whatever order the table gives, so the table is what shows.
# And how long the installer waits for the service: its start, then its stop.
# Usage: check-install-sequence.sh <package.msi>
set -uo pipefail
msi="${1:?package}"
table="$(msiinfo export "$msi" InstallExecuteSequence | tr -d '\r' | tail -n +4 | sort -t$'\t' -k3,3n)"
echo "msiinfo export $(basename "$msi") InstallExecuteSequence, by sequence:"
sed 's/^/    /' <<<"$table"
failed=0
sequence_of() { awk -F'\t' -v a="$1" '$1 == a { print $3 }' <<<"$table"; }
# The action that runs next after the one named.
next_after() { awk -F'\t' -v a="$1" 'found { print $1; exit } $1 == a { found = 1 }' <<<"$table"; }

remove=$(sequence_of RemoveExistingProducts)
initialize=$(sequence_of InstallInitialize)
validate=$(sequence_of InstallValidate)
if [ -z "$remove" ] || [ -z "$initialize" ] || [ -z "$validate" ]; then
  echo "FAIL: RemoveExistingProducts ($remove), InstallInitialize ($initialize) or InstallValidate ($validate) is missing"
  exit 1
fi
if [ "$(next_after InstallInitialize)" != RemoveExistingProducts ]; then
  echo "FAIL: $(next_after InstallInitialize) comes between InstallInitialize ($initialize) and RemoveExistingProducts ($remove)"
  failed=1
fi
# Nothing of the new version may be stopped, removed or installed before the old one is gone.
for action in StopServices DeleteServices RemoveFiles InstallFiles InstallServices StartServices \
              ConfigureServiceRecovery PrepareDataFolder; do
  at=$(sequence_of "$action")
  if [ -n "$at" ] && [ "$at" -le "$remove" ]; then
    echo "FAIL: $action ($at) runs before RemoveExistingProducts ($remove)"
    failed=1
  fi
done
# The installer waits at most 30 s for a service's start or stop. The start is waited for (the
# service reports RUNNING at once); the stop is not, and the service program's own wait, which
# lasts as long as the stop may, comes right after it, before the service or a file goes.
controls="$(msiinfo export "$msi" ServiceControl | tr -d '\r' | tail -n +4)"
echo "msiinfo export $(basename "$msi") ServiceControl:"
sed 's/^/    /' <<<"$controls"
# ServiceControl, Name, Event, Arguments, Wait, Component_
if ! grep -qxP 'SorvaneVelmoraServiceStart\tSorvaneVelmoraService\t1\t\t1\tServiceProgram' <<<"$controls" ||
   ! grep -qxP 'SorvaneVelmoraService\tSorvaneVelmoraService\t162\t\t0\tServiceProgram' <<<"$controls" ||
   [ "$(wc -l <<<"$controls")" -ne 2 ]; then
  echo "FAIL: ServiceControl is not a waited-for start (1, Wait 1) and a stop and removal not waited for (162, Wait 0)"
  failed=1
fi
if [ "$(next_after StopServices)" != WaitForServiceStop ]; then
  echo "FAIL: $(next_after StopServices) comes right after StopServices, not WaitForServiceStop"
  failed=1
fi
if ! msiinfo export "$msi" CustomAction | tr -d '\r' |
     grep -qxP 'WaitForServiceStop\t3154\tSorvaneVelmoraService.exe\t--wait-for-stop\t'; then
  echo "FAIL: WaitForServiceStop is not the installed program's --wait-for-stop, deferred, as LocalSystem, exit code ignored (3154)"
  failed=1
fi
if [ "$failed" -ne 0 ]; then
  exit 1
fi
echo "install sequence: the old version is removed right after InstallInitialize ($initialize), at $remove;" \
     "the stop is waited for by WaitForServiceStop at $(sequence_of WaitForServiceStop)"
