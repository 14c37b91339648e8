#!/bin/sh
# The program's own parts against the real macOS commands and the vendor's
# real package server, on a Mac with the internet (the macOS workflow runs
# it after the tests). Runs nothing as administrator, installs nothing and
# opens no window. One line per check; the first failure ends the run.
#
#   tests/macos_smoke.sh [HELPER]   (default: build/test/tests/macos_smoke, built when missing)
set -eu
if [ "$(uname -s)" != Darwin ]; then
  echo "tests/macos_smoke.sh checks the real macOS commands (osacompile, scutil, id, spctl) and the vendor's package: run it on a Mac." >&2
  exit 2
fi
cd "$(dirname "$0")/.."
helper=${1:-build/test/tests/macos_smoke}
if [ ! -x "$helper" ]; then
  . scripts/lib/setup.sh
  setup test
  cmake --preset test >/dev/null
  cmake --build --preset test --target macos_smoke >/dev/null
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/zevadaz-smoke.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The exact script the program gives osascript is compiled, not run.
"$helper" script "$work/install.scpt"
# The Mac's proxy settings, as the program reads them.
"$helper" proxy
# The account's groups: GitHub's runners run as an administrator.
"$helper" admin
# The vendor's real package: the program's own probe, download and publisher check.
"$helper" package "$work"
# Which package address the vendor serves: the configured one must answer.
"$helper" addresses
echo "All checks against this Mac and the vendor's server passed."
