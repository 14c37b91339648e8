#!/bin/sh
# What of the Mac smoke check runs off a Mac: the script's syntax and its
# refusal to run here, and the helper's own parts against the stand-ins of
# osascript, scutil and id.
#
#   tests/macos_smoke_test.sh HELPER
set -eu
helper=$1
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

sh -n "$root/tests/macos_smoke.sh" || fail "tests/macos_smoke.sh does not parse"
if [ "$(uname -s)" != Darwin ]; then
  status=0
  "$root/tests/macos_smoke.sh" > "$work/out" 2>&1 || status=$?
  [ "$status" = 2 ] || fail "off a Mac the smoke check ended with status $status, not 2"
  grep -q "run it on a Mac" "$work/out" || fail "off a Mac the smoke check did not say why: $(cat "$work/out")"
fi

mkdir "$work/bin" "$work/fake"
for tool in osascript scutil id installer; do cp "$root/tests/standins/$tool" "$work/bin/"; done
cp "$root/tests/standins/record.sh" "$work/fake/"
: > "$work/fake/calls"
export FAKE="$work/fake"
PATH="$work/bin:/usr/bin:/bin"
export PATH

# The script the helper would compile is the one the program passes to
# osascript, which the stand-in takes only whole (a cancelled window here).
"$helper" script-text > "$work/lines"
[ "$(wc -l < "$work/lines")" -eq 3 ] || fail "the script is not three lines: $(cat "$work/lines")"
set --
while IFS= read -r line; do set -- "$@" -e "$line"; done < "$work/lines"
echo cancel > "$work/fake/osascript-mode"
status=0
osascript "$@" "true" /tmp/x.pkg W5364U7YZB 2> "$work/err" || status=$?
[ "$status" = 1 ] && grep -q "(-128)" "$work/err" || fail "osascript's stand-in refused the script ($status): $(cat "$work/err")"

# check NAME EXPECTED-STATUS EXPECTED-TEXT COMMAND...
check() {
  name=$1 want=$2 text=$3
  shift 3
  status=0
  "$helper" "$@" > "$work/out" 2>&1 || status=$?
  if [ "$status" != "$want" ] || ! grep -qF -- "$text" "$work/out"; then
    fail "$name: status $status, output: $(cat "$work/out")"
  else
    echo "ok   $name"
  fi
}
check "an administrator" 0 "ok   id -Gn is read: this account is an administrator" admin
echo standard > "$work/fake/id-mode"
check "a standard account" 1 "FAIL id -Gn is read: this account is not an administrator" admin
check "a Mac without a proxy" 0 "the requests go direct" proxy
printf '<dictionary> {\n  HTTPSEnable : 1\n  HTTPSPort : 3128\n  HTTPSProxy : proxy.example.com\n}\n' > "$work/fake/scutil-output"
check "a Mac with a proxy" 0 "the requests go through proxy.example.com:3128" proxy
echo "No proxy configuration available" > "$work/fake/scutil-output"
check "no dictionary" 1 "FAIL scutil --proxy printed no dictionary" proxy
check "usage" 2 "usage:" nonsense
[ "$failures" = 0 ]
