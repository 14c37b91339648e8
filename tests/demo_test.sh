#!/bin/sh
# Runs each rehearsal of ./scripts/demo without a terminal and checks how it
# ends, and that it leaves nothing behind.
set -eu
cd "$(dirname "$0")/.."
# Where the machine allows it, in a network of its own, whose loopback only
# its rehearsals use: another rehearsal on the machine takes no port of its.
if [ -z "${ZEVADAZ_ISOLATED:-}" ]; then
  # What the rehearsals build with, installed while the machine's network is
  # still there.
  . scripts/lib/setup.sh
  setup demo >&2
  . scripts/lib/network.sh
  in_own_network "$0" "$@"
fi
export ZEVADAZ_ISOLATED
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# choice (or, for a rehearsal given settings, a name of its own), expected
# exit status, expected last line of the wizard, then what ./scripts/demo is given
check() {
  choice=$1 want_status=$2 want_line=$3
  shift 3
  [ $# -gt 0 ] || set -- "$choice"
  mkdir "$scratch/tmp-$choice"
  out="$scratch/$choice.out"
  keys="$scratch/keys-$choice"
  mkfifo "$keys"
  # There before the rehearsal starts writing to it: it is read at once.
  : > "$out"
  status=0
  in_own_group env TMPDIR="$scratch/tmp-$choice" ./scripts/demo "$@" < "$keys" > "$out" 2>&1 &
  pid=$!
  exec 3> "$keys"
  # Enter is pressed at each prompt a second after it shows (after installing
  # by hand, and at the end), as a person would; for three minutes at most.
  typed=0 i=0 seen=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 1800 ]; do
    shown=$(grep -ac -e "Press Enter" -e "Password:" "$out" || true)
    [ "$typed" -lt "$shown" ] || seen=$i
    # (A rehearsal that has just ended reads no more: no SIGPIPE for this script.)
    if [ "$typed" -lt "$shown" ] && [ $i -ge $((seen + 10)) ]; then
      (trap '' PIPE; printf '\n' >&3) 2>/dev/null || true
      typed=$((typed + 1)) seen=$i
    fi
    sleep 0.1
    i=$((i + 1))
  done
  exec 3>&-
  kill "$pid" 2>/dev/null || true
  wait "$pid" || status=$?
  fail=""
  [ "$status" = "$want_status" ] || fail="exit status $status, not $want_status"
  grep -q "^Rehearsal: " "$scratch/$choice.out" || fail="$fail; no line saying what is rehearsed"
  grep -aqF "$want_line" "$scratch/$choice.out" || fail="$fail; no \"$want_line\""
  verdict "$choice"
}

# Runs the command in a process group of its own, with SIGINT and SIGQUIT at
# their defaults (a command started with & here would ignore them), as a
# terminal's foreground job is: the group's ID is the rehearsal's, $pid.
in_own_group() {
  exec perl -e '$SIG{INT} = $SIG{QUIT} = "DEFAULT"; setpgrp(0, 0); exec @ARGV or die' "$@"
}

# Adds to $fail what the rehearsal `name` (whose group is $pid) left
# behind, then says how it went.
verdict() {
  name=$1
  [ -z "$(ls -A "$scratch/tmp-$name")" ] || fail="$fail; left behind: $(ls -A "$scratch/tmp-$name")"
  [ ! -e build/demo/rehearsal-ca.pem ] || fail="$fail; left the rehearsal CA in build/demo"
  [ ! -e build/demo/Applications ] || fail="$fail; left the rehearsal's app in build/demo"
  # (Given two seconds: what was ending as the rehearsal ended has ended by then.)
  i=0
  while perl -e 'exit(kill(0, -$ARGV[0]) ? 0 : 1)' "$pid" && [ $i -lt 20 ]; do sleep 0.1; i=$((i + 1)); done
  ! perl -e 'exit(kill(0, -$ARGV[0]) ? 0 : 1)' "$pid" ||
    fail="$fail; left processes running: $(ps -o pid= -o args= -g "$pid" 2>/dev/null | tr '\n' ';')"
  if [ -n "$fail" ]; then
    echo "FAIL $name: $fail"
    sed 's/^/    /' "$scratch/$name.out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# The first rehearsal says that it builds; later ones do not.
built=false
[ ! -x build/demo/zevadaz-idero/zevadaz-idero ] || built=true
connected='[OK] Connected to the radod network!'
check present 0 "$connected"
# An app left behind by an earlier rehearsal (one killed outright) is not
# found: the download is rehearsed all the same.
app=$(sed -n 's/^ZEVADAZ_APP_CLIENT_PATH:[A-Z]*=//p' build/demo/CMakeCache.txt)
mkdir -p "$(dirname "$app")" && cp tests/standins/tailscale "$app"
check missing 0 "$connected"
if $built; then
  ! grep -q "^Building the rehearsal" "$scratch/present.out" || { echo "FAIL present: said it builds"; failures=$((failures + 1)); }
else
  grep -q "^Building the rehearsal (the first time takes a minute or so)…$" "$scratch/present.out" ||
    { echo "FAIL present: did not say first that it builds"; failures=$((failures + 1)); }
fi
! grep -q "^Building the rehearsal" "$scratch/missing.out" && grep -q "^Preparing the rehearsal…$" "$scratch/missing.out" ||
  { echo "FAIL missing: said it builds again, or not that it prepares"; failures=$((failures + 1)); }
check standard-user 0 "$connected"
check proxy 0 "$connected"
check download-fails 0 "$connected"
check connected 0 "[OK] Already signed in to the radod network as employee@radod.test — keeping this session."
check old-client 0 "$connected"
check other-account 0 "     To use it again, choose ann@gmail.com in the Tailscale menu in the menu bar, or run tailscale switch 8f2a."
grep -aqF "  tailscale login --login-server" "$scratch/other-account.out" && ! grep -aqF "tailscale logout" "$scratch/other-account.out" ||
  { echo "FAIL other-account: the account in use was not left as it is"; failures=$((failures + 1)); }
grep -aqF "[..] Tailscale 1.58.2 is older than the radod network accepts (1.80.0 or later) — downloading and installing the latest..." "$scratch/old-client.out" &&
  grep -aqF "[OK] Tailscale updated to 1.82.5." "$scratch/old-client.out" ||
  { echo "FAIL old-client: the client was not updated"; failures=$((failures + 1)); }
check managed-elsewhere 1 "[ERROR] This Mac's management profile sends Tailscale to another server, login.old-radod.example, not to the radod network's."
! grep -aq -e "^  tailscale up" -e "^  tailscale login" -e "^  tailscale switch [0-9a-f]" "$scratch/managed-elsewhere.out" ||
  { echo "FAIL managed-elsewhere: it changed something"; failures=$((failures + 1)); }
check internal-address 1 "[ERROR] https://intranet.radod.example does not answer through the radod network: "
! grep -aqF "Connected to the" "$scratch/internal-address.out" ||
  { echo "FAIL internal-address: it said it connected"; failures=$((failures + 1)); }
check no-internet 1 '[ERROR] No internet connection. Please check your network and try again.'
check check 0 "[OK] Everything this Mac needs for the radod network answers."
check check-offline 1 "[ERROR] The radod network's server does not answer: no connection could be made to it."
check no-relay 1 "  Tailscale cannot reach any of the radod network's relay servers. Ask your IT team to let this Mac reach them from this network."
check extension-off 1 "  Tailscale's network extension is turned off on this Mac. Turn it on in System Settings"
check other-vpn 1 "  Another VPN is connected: Corp VPN. Disconnect it while you use the radod network, then run this again."
check support 0 "[OK] The file for your IT team is written:"
grep -aqF "== What zevadaz-idero --check finds ==" "$scratch/support.out" &&
  grep -aqF "[OK] Everything this Mac needs for the radod network answers." "$scratch/support.out" ||
  { echo "FAIL support: the file was not shown with the check in it"; failures=$((failures + 1)); }
# It asks, and shows the file in Finder: nothing else.
! grep -aq -e "Press Enter" -e "^  tailscale up" -e "^  tailscale login" -e "^  tailscale switch [0-9a-f]" \
  -e "^  tailscale logout" -e "^  sudo " "$scratch/support.out" && grep -aq "^  open -R " "$scratch/support.out" ||
  { echo "FAIL support: it changed something, asked, or did not show the file"; failures=$((failures + 1)); }
# The organisation's own servers, by their own names, at the rehearsal's server.
check acme-check 0 "[OK] Everything this Mac needs for the Acme Widgets network answers." check \
  -DZEVADAZ_NETWORK_NAME="Acme Widgets" -DZEVADAZ_LOGIN_SERVER_URL=https://login.acme-widgets.example:8443 \
  -DZEVADAZ_DASHBOARD_URL=https://dashboard.acme-widgets.example
grep -aqF "[OK] The Acme Widgets network's server answers at https://login.acme-widgets.example:8443." "$scratch/acme-check.out" ||
  { echo "FAIL acme-check: the organisation's server was not asked"; failures=$((failures + 1)); }
# A check asks and reads: no prompt, no sign-out, no "up", nothing opened.
for choice in check check-offline; do
  ! grep -aq -e "Press Enter" -e "^  tailscale up" -e "^  tailscale login" -e "^  tailscale switch [0-9a-f]" \
    -e "^  tailscale logout" -e "^  open " -e "^  sudo " "$scratch/$choice.out" ||
    { echo "FAIL $choice: it changed something or asked"; failures=$((failures + 1)); }
done
# Another organisation's words, for that rehearsal only.
printf '%s\n' 'ACME WIDGETS' '== Connect ==' > "$scratch/banner.txt"
check acme 0 "[OK] Connected to the Acme Widgets network!" present -DZEVADAZ_NETWORK_NAME="Acme Widgets" \
  "-DZEVADAZ_SIGN_IN_ACCOUNT=Okta account (Acme SSO)" "-DZEVADAZ_BANNER_FILE=$scratch/banner.txt"
grep -aqF "Rehearsal: the Tailscale client is already installed." "$scratch/acme.out" &&
  grep -aqF "A browser will open — sign in with your Okta account (Acme SSO)." "$scratch/acme.out" &&
  grep -aq "^  ACME WIDGETS$" "$scratch/acme.out" && ! grep -aqF "██" "$scratch/acme.out" ||
  { echo "FAIL acme: not the organisation's words and banner"; failures=$((failures + 1)); }
# What the rehearsal refuses, and the words that say which word is wrong.
refused() {
  want=$1
  shift
  status=0
  ./scripts/demo "$@" > "$scratch/refused.out" 2>&1 || status=$?
  if [ "$status" = 2 ] && grep -qF -- "$want" "$scratch/refused.out" && ! grep -q "^Building\|^Preparing" "$scratch/refused.out"; then
    echo "ok   refused: $*"
  else
    echo "FAIL refused: $* (exit status $status)"
    sed 's/^/    /' "$scratch/refused.out"
    failures=$((failures + 1))
  fi
}
refused "ZEVADAZ_CA_BUNDLE: the rehearsal sets this itself" present -DZEVADAZ_CA_BUNDLE=/etc/hosts
# The Mac's real commands (a real browser, the real proxy settings) take no part.
refused "ZEVADAZ_COMMANDS_FROM_PATH: the rehearsal sets this itself" present -DZEVADAZ_COMMANDS_FROM_PATH=OFF
refused "'Ltd' is not a choice or a -D setting: quote a value with spaces, as \"-DZEVADAZ_NETWORK_NAME=Brightwater Ltd\"" \
  present -DZEVADAZ_NETWORK_NAME=Brightwater Ltd
refused "'old_client' is not a choice (did you mean old-client?)" old_client
for script in demo run; do
  status=0
  ./scripts/$script --help > "$scratch/help.out" 2>&1 || status=$?
  # Readable at 80 columns; the rehearsal's describes each of its choices.
  wide=$(awk 'length($0) > 80' "$scratch/help.out")
  described=true
  if [ "$script" = demo ]; then
    for choice in present missing standard-user proxy download-fails no-internet connected other-account \
      internal-address managed-elsewhere server-down old-client no-relay extension-off other-vpn check \
      check-offline support; do
      grep -q "^  $choice  " "$scratch/help.out" || described=false
    done
  fi
  if [ "$status" = 0 ] && grep -q "^usage: " "$scratch/help.out" && [ -z "$wide" ] && $described; then
    echo "ok   ./scripts/$script --help"
  else
    echo "FAIL ./scripts/$script --help: exit status $status"
    sed 's/^/    /' "$scratch/help.out"
    failures=$((failures + 1))
  fi
done
check server-down 1 "[ERROR] Could not connect to the radod network: Tailscale cannot reach the radod network's server: fetch control key:"
# As the docs show them: nobody signed in, no other account.
for choice in server-down old-client; do
  if grep -aqF "No active session — continuing." "$scratch/$choice.out" &&
    ! grep -aqF "other Tailscale account" "$scratch/$choice.out"; then
    echo "ok   $choice: nobody signed in"
  else
    echo "FAIL $choice: the stand-in was not left with nobody signed in"
    failures=$((failures + 1))
  fi
done
for choice in present missing no-internet; do
  grep -aqF "The run's record (on a Mac: ~/Library/Logs/zevadaz-idero/zevadaz-idero_" "$scratch/$choice.out" &&
    grep -aqF "  end: exit status" "$scratch/$choice.out" ||
    { echo "FAIL $choice: the run's record was not shown"; failures=$((failures + 1)); }
done
grep -aqF "$connected" "$scratch/connected.out" && ! grep -aqF "tailscale logout" "$scratch/connected.out" &&
  ! grep -aqF "open https://" "$scratch/connected.out" ||
  { echo "FAIL connected: the session was not kept"; failures=$((failures + 1)); }
grep -aqF "MB" "$scratch/missing.out" || { echo "FAIL missing: no progress line"; failures=$((failures + 1)); }
grep -aqF "[OK] Tailscale is running." "$scratch/missing.out" ||
  { echo "FAIL missing: the app's service was not waited for"; failures=$((failures + 1)); }
grep -aqF "[..] Running installer (requires an administrator)..." "$scratch/standard-user.out" &&
  grep -aqF "This account is not an administrator: macOS asks" "$scratch/standard-user.out" &&
  grep -aqF "osascript " "$scratch/standard-user.out" && ! grep -aqF "sudo " "$scratch/standard-user.out" ||
  { echo "FAIL standard-user: not installed through the administrator's window"; failures=$((failures + 1)); }
grep -aqF "  CONNECT 127.0.0.1:39218" "$scratch/proxy.out" ||
  { echo "FAIL proxy: the requests did not go through the proxy"; failures=$((failures + 1)); }
grep -aqF "Automatic download failed: HTTP 404" "$scratch/download-fails.out" ||
  { echo "FAIL download-fails: no download failure"; failures=$((failures + 1)); }
# A rehearsal stopped while the wizard waits for the app (Ctrl-C, Ctrl-\, a
# closed window, a kill) stops the wizard too and leaves nothing behind.
# Started in a process group of its own, as a terminal's foreground job is.
# With `group`, the signal goes to the whole group, as the terminal sends Ctrl-C.
interrupt() {
  choice=$1 shown=$2 signal=$3 want_status=$4 to=${5:-}
  name="$choice-$signal$to"
  [ ! -e "$scratch/tmp-$name" ] || name="$name-$(ls -d "$scratch/tmp-$name"* | wc -l | tr -d ' ')"
  mkdir "$scratch/tmp-$name"
  out="$scratch/$name.out"
  mkfifo "$scratch/keys-$name"
  if [ "$to" = closed ]; then
    # Written through a pipe that can be closed, as a window is.
    mkfifo "$scratch/screen-$name"
    cat "$scratch/screen-$name" > "$out" &
    reader=$!
    in_own_group env TMPDIR="$scratch/tmp-$name" perl -e '$SIG{PIPE} = "IGNORE"; exec @ARGV or die' \
      ./scripts/demo "$choice" < "$scratch/keys-$name" > "$scratch/screen-$name" 2>&1 &
  else
    in_own_group env TMPDIR="$scratch/tmp-$name" ./scripts/demo "$choice" < "$scratch/keys-$name" > "$out" 2>&1 &
  fi
  pid=$!
  exec 3> "$scratch/keys-$name"
  i=0
  until grep -aqF "$shown" "$out" || [ $i -ge 1800 ]; do sleep 0.1; i=$((i + 1)); done
  if [ "$to" = closed ]; then
    kill "$reader" 2>/dev/null || true
    wait "$reader" 2>/dev/null || true
  fi
  # (The shell's own kill takes no process group everywhere.)
  if [ "$to" = group ] || [ "$to" = closed ]; then perl -e 'kill $ARGV[0], -$ARGV[1]' "$signal" "$pid"; else kill -"$signal" "$pid"; fi
  status=0
  wait "$pid" || status=$?
  exec 3>&-
  fail=""
  [ "$status" = "$want_status" ] || fail="exit status $status, not $want_status"
  verdict_stop=$(grep -ac "\[ERROR\] Stopped (.*): run this again to finish\." "$out" || true)
  if [ "$want_status" -gt 128 ]; then
    [ "$verdict_stop" -gt 0 ] || fail="$fail; the wizard did not stop"
  elif [ "$to" != closed ]; then
    # The run had ended: the rehearsal reports it as it ended.
    [ "$verdict_stop" = 0 ] || fail="$fail; said it stopped a run that had ended"
    grep -aqF "Rehearsal over (exit status $want_status)." "$out" &&
      grep -aqF "  end: exit status $want_status" "$out" || fail="$fail; the finished run was not reported"
  fi
  verdict "$name"
}
for stop in HUP:129 INT:130 QUIT:131 TERM:143; do
  interrupt missing "Waiting for Tailscale to start" "${stop%:*}" "${stop#*:}"
done
# Ctrl-C at a connected rehearsal's last prompt: the run was over.
interrupt present "Press Enter to exit..." INT 0 group
# The window closed at the last prompt: the hangup, and every later write to
# the terminal failing (as a pipe whose reader is gone, SIGPIPE ignored, fails
# it). Nothing is left behind, whenever it comes.
for try in 1 2 3 4 5; do
  interrupt missing "Press Enter to exit..." HUP 0 closed
done
[ "$failures" = 0 ]
