#!/bin/sh
# Configures the project afresh in temporary build directories with settings
# an IT administrator might give, and checks which are refused and with what
# message; then that scripts/run refuses the placeholders before building.
set -eu
cd "$(dirname "$0")/.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
login=-DZEVADAZ_LOGIN_SERVER_URL=https://login.radod-network.com
dashboard=-DZEVADAZ_DASHBOARD_URL=https://dashboard.radod-network.com
clear="To clear a cached value: configure with cmake --fresh, or with -U"

# name, expected exit (0 or 1), text the output must hold, then the -D settings
check() {
  name=$1 want=$2 text=$3
  shift 3
  status=0
  cmake -S . -B "$scratch/build" -G Ninja "$@" > "$scratch/out" 2>&1 || status=$?
  # CMake folds long messages; compare with the white space made single.
  flat=$(tr '\n' ' ' < "$scratch/out" | tr -s ' ')
  rm -rf "$scratch/build"
  if [ "$status" -ne 0 ]; then status=1; fi
  fail=""
  [ "$status" = "$want" ] || fail="exit status $status, not $want"
  case "$flat" in *"$text"*) ;; *) fail="$fail; no \"$text\"" ;; esac
  if [ "$want" = 1 ]; then
    case "$flat" in *"$clear"*) ;; *) fail="$fail; no word on clearing the cached value" ;; esac
  fi
  case "$flat" in *"zevadaz-idero will use: "*) ;; *) fail="$fail; no summary of the settings" ;; esac
  if [ -n "$fail" ]; then
    echo "FAIL $name: $fail"
    sed 's/^/    /' "$scratch/out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

check "handout without the addresses" 1 \
  "ZEVADAZ_LOGIN_SERVER_URL was not given, and a build to hand out (ZEVADAZ_HANDOUT) needs your organisation's own: add -DZEVADAZ_LOGIN_SERVER_URL=https://login.your-organisation.com" \
  -DZEVADAZ_HANDOUT=ON
check "handout without the dashboard" 1 "ZEVADAZ_DASHBOARD_URL was not given" -DZEVADAZ_HANDOUT=ON "$login"
check "handout with an example.org host" 1 \
  "ZEVADAZ_LOGIN_SERVER_URL names login.example.org, a name reserved for examples and tests" \
  -DZEVADAZ_HANDOUT=ON -DZEVADAZ_LOGIN_SERVER_URL=https://login.example.org "$dashboard"
check "handout with a .test host" 1 "ZEVADAZ_DASHBOARD_URL names dash.corp.test, a name reserved" \
  -DZEVADAZ_HANDOUT=ON "$login" -DZEVADAZ_DASHBOARD_URL=https://Dash.Corp.TEST/home
check "handout with the organisation's addresses" 0 \
  "ZEVADAZ_LOGIN_SERVER_URL https://login.radod-network.com ZEVADAZ_DASHBOARD_URL https://dashboard.radod-network.com" \
  -DZEVADAZ_HANDOUT=ON "$login" "$dashboard"
check "a team ID of three letters" 1 \
  "ZEVADAZ_PACKAGE_TEAM_ID must be an Apple team ID (10 capital letters and digits), got \"ABC\"" \
  -DZEVADAZ_PACKAGE_TEAM_ID=ABC
check "a leading space" 1 "ZEVADAZ_DASHBOARD_URL begins or ends with white space: [ https://dashboard.radod-network.com]" \
  "-DZEVADAZ_DASHBOARD_URL= https://dashboard.radod-network.com"
check "a CA file that is not there" 1 "ZEVADAZ_CA_BUNDLE must name a readable file, got \"$scratch/none.pem\"" \
  "-DZEVADAZ_CA_BUNDLE=$scratch/none.pem"

# scripts/run builds and runs for real: without settings it refuses first.
status=0
scripts/run > "$scratch/run.out" 2> "$scratch/run.err" || status=$?
if [ "$status" = 2 ] && grep -q "rehearse it: ./scripts/demo" "$scratch/run.err" &&
   grep -q -- "-DZEVADAZ_LOGIN_SERVER_URL=https://login.your-org.com" "$scratch/run.err" &&
   grep -q "^zevadaz-idero will use:" "$scratch/run.out" && ! grep -q "Configuring" "$scratch/run.out"; then
  echo "ok   scripts/run without settings: refused before building"
else
  echo "FAIL scripts/run without settings: exit status $status"
  sed 's/^/    /' "$scratch/run.out" "$scratch/run.err"
  failures=$((failures + 1))
fi
[ "$failures" = 0 ]
