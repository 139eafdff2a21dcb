#!/usr/bin/env bash
# Signs a release of the built tree with a throwaway self-signed code-signing certificate and
# checks what an administrator would: every signature verifies against that certificate as the
# trusted root, a flipped byte breaks it, removing a signature gives the unsigned file back, the
# checksums hold; and a wrong password stops the release with its message, leaving no dist/.
# Usage: signing-test.sh <checkout> <windows build tree> <work folder>
set -euo pipefail
root="$1" tree="$2" work="$3"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0
check() {  # <description> <command...>: the command must succeed
  local what="$1"; shift
  if "$@" >"$work/last.log" 2>&1; then echo "ok:   $what"; else echo "FAIL: $what"; cat "$work/last.log"; failures=$((failures + 1)); fi
}
refuse() {  # <description> <command...>: the command must fail
  local what="$1"; shift
  if "$@" >"$work/last.log" 2>&1; then echo "FAIL: $what"; cat "$work/last.log"; failures=$((failures + 1)); else echo "ok:   $what"; fi
}

# The password is random, so that finding it anywhere means it leaked from here.
password="sorvane-test-$(openssl rand -hex 12)"
umask 077
printf '%s\n' "$password" >password.txt
printf '%s\n' "not-$password" >wrong-password.txt
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -keyout key.pem -out cert.pem \
  -subj "/CN=Sorvane release test/O=Kestrand" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1
openssl pkcs12 -export -inkey key.pem -in cert.pem -passout file:password.txt -out signing.p12
rm key.pem

dist="$work/dist"
SORVANE_SIGN_PKCS12="$work/signing.p12" SORVANE_SIGN_PASSWORD_FILE="$work/password.txt" \
  "$root/scripts/release" --tree "$tree" --dist "$dist" >release.log 2>&1 ||
  { cat release.log; echo "FAIL: the signed release did not finish"; exit 1; }
cat release.log

# shellcheck source=/dev/null
. "$tree/system-names.sh"
shipped=("$SORVANE_SERVICE_PROGRAM" "$SORVANE_ENGINE_LIBRARY" "$SORVANE_REACTIVATOR_PROGRAM"
         "$SORVANE_REACTIVATOR_LIBRARY" "$SORVANE_CLI_PROGRAM" "$SORVANE_SETUP_ACTIONS_LIBRARY")
msi="$(cd "$dist" && ls SorvaneVelmora-*-x64.msi)"
for name in "${shipped[@]}" "$msi"; do
  check "$name verifies against the test certificate" osslsigncode verify -CAfile cert.pem -in "$dist/$name"
done
for name in "${shipped[@]}"; do
  check "$name has its debug info beside it" test -s "$dist/$name.debug"
  osslsigncode remove-signature -in "$dist/$name" -out "$work/$name.unsigned" >/dev/null 2>&1
  check "$name without its signature is the unsigned file" cmp "$work/$name.unsigned" "$tree/shipped/$name"
done
# osslsigncode writes a signed .msi as a new compound file, so the bytes of the .msi move; every
# table, stream and summary property is the unsigned package's.
osslsigncode remove-signature -in "$dist/$msi" -out "$work/unsigned.msi" >/dev/null 2>&1
mkdir -p "$work/released" "$work/unsigned"
(cd "$work/released" && msidump -s -t "$tree/release-package/$msi.unsigned" >/dev/null)
(cd "$work/unsigned" && msidump -s -t "$work/unsigned.msi" >/dev/null)
check "the .msi without its signature holds what the unsigned one does" diff -r "$work/released" "$work/unsigned"
check "SHA256SUMS holds for every file in dist" bash -c "cd '$dist' && sha256sum --strict -c SHA256SUMS"
check "SHA256SUMS covers every other file in dist" bash -c \
  "cd '$dist' && diff <(ls -1 | grep -vx SHA256SUMS | LC_ALL=C sort) <(sed 's/^[0-9a-f]*  //' SHA256SUMS)"

# One byte flipped in the middle of the service program, inside what the signature covers.
tampered="$work/tampered.exe"
cp "$dist/${shipped[0]}" "$tampered"
middle=$(($(stat -c %s "$tampered") / 2))
byte="$(od -An -tu1 -j "$middle" -N1 "$tampered" | tr -d ' ')"
printf "$(printf '\\%03o' $((byte ^ 0xFF)))" | dd of="$tampered" bs=1 seek="$middle" conv=notrunc status=none
refuse "a flipped byte fails verification" osslsigncode verify -CAfile cert.pem -in "$tampered"

check "the password appears in no output of the release" bash -c "! grep -qF -- '$password' '$work/release.log'"
check "the password appears nowhere in the build tree's release files" bash -c \
  "! grep -rqF -- '$password' '$tree/release-files' '$tree/release-package' '$tree'/release-*.log"

# A wrong password: the release stops before it builds anything, says why, and the dist/ of the
# release before is gone rather than left to pass for this one.
SORVANE_SIGN_PKCS12="$work/signing.p12" SORVANE_SIGN_PASSWORD_FILE="$work/wrong-password.txt" \
  "$root/scripts/release" --tree "$tree" --dist "$dist" >wrong.log 2>&1 && status=0 || status=$?
cat wrong.log
check "a wrong password stops the release" test "$status" -ne 0
check "it says the password is wrong" grep -q "wrong password" wrong.log
check "it leaves no dist/" test ! -e "$dist"
check "it leaves no half-written dist/" test ! -e "$dist.partial"

echo "$failures failed"
[ "$failures" -eq 0 ]
