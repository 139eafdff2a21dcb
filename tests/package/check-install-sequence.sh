#!/usr/bin/env bash
# The order in which the built package's InstallExecuteSequence runs an upgrade, read back with
# msiinfo: the old version's removal comes right after InstallInitialize, before any action that
# writes to the script, where Windows Installer removes it first and can still roll back to it.
# Wine's msiexec runs the actions in whatever order the table gives, so the table is what shows.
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
if [ "$failed" -ne 0 ]; then
  exit 1
fi
echo "install sequence: the old version is removed right after InstallInitialize ($initialize), at $remove"
