#!/bin/sh
# Configures the project afresh in temporary build directories with settings
# an IT administrator might give, and checks which are refused and with what
# message, the shapes of addresses accepted and refused, and that scripts/run
# refuses the placeholders before building and builds from a fresh cache.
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
    # The refusal comes last, whole, without CMake's call stack; a fresh
    # folder has no cached value to clear.
    case "$flat" in *"$clear"*) fail="$fail; speaks of a cached value" ;; esac
    case "$flat" in *"Call Stack"*) fail="$fail; shows CMake's call stack" ;; esac
    case "$flat" in *"Configuring refused: "*"$text"*) ;; *) fail="$fail; the problem is not in the refusal" ;; esac
  fi
  case "$flat" in *"zevadaz-idero will use: "*) ;; *) fail="$fail; no summary of the settings" ;; esac
  # The summary and the refusal fit 80 columns; only a word too long for
  # a line (an address) stands alone on a longer one.
  wide=$(awk 'length($0) > 80 && /^  / && NF > 1' "$scratch/out")
  [ -z "$wide" ] || fail="$fail; wider than 80 columns: $wide"
  if [ -n "$fail" ]; then
    echo "FAIL $name: $fail"
    sed 's/^/    /' "$scratch/out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

check "handout without the addresses" 1 \
  "ZEVADAZ_LOGIN_SERVER_URL was not given, and a build to hand out (ZEVADAZ_HANDOUT) needs your organisation's own: add -DZEVADAZ_LOGIN_SERVER_URL=https://login.<your-domain>, with your domain in place of <your-domain>" \
  -DZEVADAZ_HANDOUT=ON
check "handout with the placeholder given" 1 \
  "ZEVADAZ_DASHBOARD_URL is the placeholder https://dashboard.radod.example, and a build to hand out" \
  -DZEVADAZ_HANDOUT=ON "$login" -DZEVADAZ_DASHBOARD_URL=https://dashboard.radod.example
check "handout with an example.org host" 1 \
  "ZEVADAZ_LOGIN_SERVER_URL names login.example.org, a name reserved for examples and tests" \
  -DZEVADAZ_HANDOUT=ON -DZEVADAZ_LOGIN_SERVER_URL=https://login.example.org "$dashboard"
check "handout with a .test host" 1 "ZEVADAZ_DASHBOARD_URL names dash.corp.test, a name reserved" \
  -DZEVADAZ_HANDOUT=ON "$login" -DZEVADAZ_DASHBOARD_URL=https://Dash.Corp.TEST/home
check "handout with the organisation's addresses" 0 \
  "ZEVADAZ_LOGIN_SERVER_URL https://login.radod-network.com ZEVADAZ_DASHBOARD_URL https://dashboard.radod-network.com" \
  -DZEVADAZ_HANDOUT=ON "$login" "$dashboard"
check "handout in another organisation's name with this one's banner and identifier" 1 \
  "ZEVADAZ_BANNER_FILE is the built-in banner, which spells RADOD: give your own banner file for \"Brightwater\", or ZEVADAZ_BANNER_FILE=none for none ZEVADAZ_PACKAGE_IDENTIFIER is the built-in org.radod.zevadaz-idero: give your organisation's own for \"Brightwater\"" \
  -DZEVADAZ_HANDOUT=ON "$login" "$dashboard" -DZEVADAZ_NETWORK_NAME=Brightwater
check "handout in another organisation's name, with no banner and its own identifier" 0 \
  "ZEVADAZ_BANNER_FILE none" \
  -DZEVADAZ_HANDOUT=ON "$login" "$dashboard" -DZEVADAZ_NETWORK_NAME=Brightwater -DZEVADAZ_BANNER_FILE=none \
  -DZEVADAZ_PACKAGE_IDENTIFIER=uk.co.brightwater.connect
check "handout with the rehearsal's switches" 1 \
  "ZEVADAZ_BUILD_DEMO is the rehearsal's switch, and a build to hand out (ZEVADAZ_HANDOUT) has none: leave it out ZEVADAZ_REHEARSAL_SERVERS_PORT is the rehearsal's switch" \
  -DZEVADAZ_HANDOUT=ON "$login" "$dashboard" -DZEVADAZ_BUILD_DEMO=ON -DZEVADAZ_REHEARSAL_SERVERS_PORT=39220
check "an address without its scheme" 1 \
  "ZEVADAZ_LOGIN_SERVER_URL must be an https:// URL (did you mean https://login.brightwater.co.uk?), got \"login.brightwater.co.uk\"" \
  -DZEVADAZ_LOGIN_SERVER_URL=login.brightwater.co.uk
check "a team ID of three letters" 1 \
  "ZEVADAZ_PACKAGE_TEAM_ID must be an Apple team ID (10 capital letters and digits), got \"ABC\"" \
  -DZEVADAZ_PACKAGE_TEAM_ID=ABC
check "an internal address over http" 1 \
  "ZEVADAZ_INTERNAL_URL must be an https:// URL (did you mean https://intranet.radod-network.com?)" \
  -DZEVADAZ_INTERNAL_URL=http://intranet.radod-network.com
check "an internal address in a build to hand out" 0 "ZEVADAZ_INTERNAL_URL https://intranet.radod-network.com" \
  -DZEVADAZ_HANDOUT=ON "$login" "$dashboard" -DZEVADAZ_INTERNAL_URL=https://intranet.radod-network.com
check "a leading space" 1 "ZEVADAZ_DASHBOARD_URL begins or ends with white space: [ https://dashboard.radod-network.com]" \
  "-DZEVADAZ_DASHBOARD_URL= https://dashboard.radod-network.com"
check "a CA file that is not there" 1 "ZEVADAZ_CA_BUNDLE must name a readable file, got \"$scratch/none.pem\"" \
  "-DZEVADAZ_CA_BUNDLE=$scratch/none.pem"

# A value that an earlier configure of the same folder kept is the cause:
# the refusal says how to clear it.
cmake -S . -B "$scratch/build" -G Ninja -DZEVADAZ_PACKAGE_TEAM_ID=ABC > /dev/null 2>&1 || true
status=0
cmake -S . -B "$scratch/build" -G Ninja > "$scratch/out" 2>&1 || status=$?
rm -rf "$scratch/build"
flat=$(tr '\n' ' ' < "$scratch/out" | tr -s ' ')
case "$status:$flat" in
0:*) echo "FAIL a cached value: accepted"; failures=$((failures + 1)) ;;
*"ZEVADAZ_PACKAGE_TEAM_ID must be an Apple team ID"*"$clear"*) echo "ok   a cached value: how to clear it" ;;
*) echo "FAIL a cached value: no word on clearing it"; sed 's/^/    /' "$scratch/out"; failures=$((failures + 1)) ;;
esac

check "a misspelt setting" 1 "unknown setting ZEVADAZ_SUPORT_CONTACT (did you mean ZEVADAZ_SUPPORT_CONTACT?)" \
  "-DZEVADAZ_SUPORT_CONTACT=the IT desk"
check "a setting that is none" 1 "unknown setting ZEVADAZ_COLOUR_SCHEME" -DZEVADAZ_COLOUR_SCHEME=dark
check "a setting without its prefix" 1 "unknown setting LOGIN_SERVER_URL (did you mean ZEVADAZ_LOGIN_SERVER_URL?)" \
  -DLOGIN_SERVER_URL=https://login.radod-network.com
check "a setting in lower case" 1 "unknown setting zevadaz_network_name (did you mean ZEVADAZ_NETWORK_NAME?)" \
  -Dzevadaz_network_name=Brightwater
# A build to hand out takes no test setting, and root runs only the system's commands.
for given in "ZEVADAZ_WIZARD_SECOND_MS=20|ZEVADAZ_WIZARD_SECOND_MS is a test setting, and a build to hand out (ZEVADAZ_HANDOUT) keeps its default 1000, got \"20\"" \
  "ZEVADAZ_REFUSE_ROOT=OFF|ZEVADAZ_REFUSE_ROOT is a test setting, and a build to hand out (ZEVADAZ_HANDOUT) keeps its default ON, got \"OFF\"" \
  "ZEVADAZ_COMMANDS_FROM_PATH=ON|ZEVADAZ_COMMANDS_FROM_PATH is a test setting" \
  "ZEVADAZ_APP_CLIENT_PATH=/tmp/T.app/Contents/MacOS/Tailscale|ZEVADAZ_APP_CLIENT_PATH is a test setting" \
  "ZEVADAZ_ROOT_PATH=|ZEVADAZ_ROOT_PATH in a build to hand out (ZEVADAZ_HANDOUT) must be /usr/bin, /bin, /usr/sbin and /sbin, or some of them, joined by colons, got \"\"" \
  "ZEVADAZ_ROOT_PATH=/tmp/bin:/usr/bin|ZEVADAZ_ROOT_PATH in a build to hand out (ZEVADAZ_HANDOUT) must be"; do
  check "handout with ${given%%|*}" 1 "${given#*|}" -DZEVADAZ_HANDOUT=ON "$login" "$dashboard" "-D${given%%|*}"
done
check "handout with the system's commands only" 0 "ZEVADAZ_ROOT_PATH /usr/sbin:/usr/bin" \
  -DZEVADAZ_HANDOUT=ON "$login" "$dashboard" -DZEVADAZ_ROOT_PATH=/usr/sbin:/usr/bin -DZEVADAZ_REFUSE_ROOT=TRUE

# Every problem at once, each with its setting and value.
status=0
cmake -S . -B "$scratch/build" -G Ninja -DZEVADAZ_HANDOUT=ON -DZEVADAZ_LOGIN_SERVER_URL=https://login \
  -DZEVADAZ_MANUAL_DOWNLOAD_URL=http://intranet.acme-corp.net -DZEVADAZ_PACKAGE_TEAM_ID=abc \
  -DZEVADAZ_WIZARD_SECOND_MS=0 > "$scratch/out" 2>&1 || status=$?
rm -rf "$scratch/build"
flat=$(tr '\n' ' ' < "$scratch/out" | tr -s ' ')
missing=""
for text in "ZEVADAZ_LOGIN_SERVER_URL names login, a name of one label" \
  "ZEVADAZ_MANUAL_DOWNLOAD_URL must be an https:// URL (did you mean https://intranet.acme-corp.net?), got \"http://intranet.acme-corp.net\"" \
  "ZEVADAZ_PACKAGE_TEAM_ID must be an Apple team ID (10 capital letters and digits), got \"abc\"" \
  "ZEVADAZ_WIZARD_SECOND_MS must be a positive whole number, got \"0\"" \
  "ZEVADAZ_DASHBOARD_URL was not given"; do
  case "$flat" in *"$text"*) ;; *) missing="$missing; no \"$text\"" ;; esac
done
if [ "$status" != 0 ] && [ -z "$missing" ]; then
  echo "ok   every problem at once"
else
  echo "FAIL every problem at once: exit status $status$missing"
  sed 's/^/    /' "$scratch/out"
  failures=$((failures + 1))
fi

# what is checked, "ok" or the words of the problem, the refusal's text, what
# must follow it ("" for nothing), then the -D settings: checked without
# configuring. (Its names are its own: the tables below use theirs.)
verdict() {
  checked=$1 verdict_want=$2 refusal=$3 then=$4
  shift 4
  status=0
  cmake "$@" -P cmake/check-settings.cmake > "$scratch/out" 2>&1 || status=$?
  flat=$(tr '\n' ' ' < "$scratch/out" | tr -s ' ')
  case "$verdict_want:$status" in
  ok:0) echo "ok   $checked: accepted"; return ;;
  ok:*) ;;
  *:0) ;;
  *)
    case "$flat" in
    *"$refusal"*"$then"*) echo "ok   $checked: refused"; return ;;
    esac ;;
  esac
  echo "FAIL $checked: exit status $status, not \"$verdict_want\""
  sed 's/^/    /' "$scratch/out"
  failures=$((failures + 1))
}
# Addresses, each as the login server's, with the shape checks' verdict:
# "ok", or the words of the problem. Handout builds refuse IP addresses and
# one-label names too; test and rehearsal builds keep their local servers.
address() {
  handout=$1 url=$2 want=$3
  verdict "$url (handout $handout)" "$want" "ZEVADAZ_LOGIN_SERVER_URL $want" "got \"$url\"" \
    -DZEVADAZ_HANDOUT="$handout" "-DZEVADAZ_LOGIN_SERVER_URL=$url" "$dashboard"
}
while IFS='|' read -r handout url want; do
  [ -n "$url" ] || continue
  address "$handout" "$url" "$want"
done <<'ADDRESSES'
ON|https://login.acme-corp.net|ok
ON|https://LOGIN.Acme-Corp.net:8443|ok
ON|https://login.acme-corp.net/coordination/v2|ok
ON|https://xn--bcher-kva.acme-corp.net|ok
ON|https://login.your-org.com|ok
ON|https://https://login.acme-corp.net|has a second scheme after https://
ON|https://login.acme-corp,net|has a host that is neither an IP address nor a name
ON|https://login|names login, a name of one label, and a build to hand out (ZEVADAZ_HANDOUT) needs a name of two labels or more: use the server's name, which its certificate carries
ON|https://localhost:8443|names localhost, a name of one label
ON|https://user:pw@login.acme-corp.net|must not hold an @: a user name or password would be compiled into the binary
ON|https://pkgs.acme-corp.com/@it/tailscale.pkg|must not hold an @
ON|https://login.acme-corp.net?x=1|must not have a query
ON|https://login.acme-corp.net/#top|must not have a fragment
ON|https://127.0.0.1|names 127.0.0.1, an IP address, and a build to hand out (ZEVADAZ_HANDOUT) needs a name of two labels or more: use the server's name, which its certificate carries
ON|https://[::1]:8443|names ::1, an IP address
ON|https://login.<your-domain>|has a host that is neither an IP address nor a name
ON|http://login.acme-corp.net|must be an https:// URL
ON|https://:8443/x|has no host
ON|https://login.acme-corp.net:0|has a port that is not a number from 1 to 65535
ON|https://login.acme-corp.net:65536|has a port that is not a number from 1 to 65535
ON|https://login.acme-corp.net:|has a port that is not a number from 1 to 65535
ON|https://-login.acme-corp.net|has a host that is neither an IP address nor a name
ON|https://login-.acme-corp.net|has a host that is neither an IP address nor a name
ON|https://login..acme-corp.net|has a host that is neither an IP address nor a name
ON|https://login.acme-corp.net.|has a host that is neither an IP address nor a name
ON|https://login.acme-corp.123|has a host that is neither an IP address nor a name
ON|https://login.acme_corp.net|has a host that is neither an IP address nor a name
ON|https://1.2.3.256|has a host that is not an IPv4 address
ON|https://login.acme-corp.net/a{b}|has a path with characters an address holds only escaped
ON|https://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.acme-corp.net|has a host name with a label longer than 63 characters
OFF|https://127.0.0.1:39217|ok
OFF|https://login|ok
OFF|https://localhost|ok
OFF|https://login.radod.test|ok
OFF|https://user@127.0.0.1|must not hold an @
OFF|https://127.0.0.1:39217?x|must not have a query
ADDRESSES
# A name of more than 253 characters: four labels of 63, and one more.
label=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa
address ON "https://$label.$label.$label.$label.net" "has a host name longer than 253 characters"
address ON "https://$label.$label.$label.${label%aaaaaaaaaa}.net" ok

# The organisation's words, banner and identifier: "ok", or the words of the
# refusal, which names the setting, the rule and the value.
printf ' _   ___\n/_\\ / __| "Zürich"; ?\n' > "$scratch/banner-ok.txt"
printf 'ok\na\tb\n' > "$scratch/banner-tab.txt"
printf 'line\r\n' > "$scratch/banner-crlf.txt"
printf '1\n2\n3\n4\n5\n6\n7\n8\n9\n' > "$scratch/banner-long.txt"
printf '%061d\n' 0 > "$scratch/banner-wide.txt"
printf '%070d\nok\n%065d\n' 0 0 > "$scratch/banner-wide3.txt"
printf '  [ ACME\n  WIDGETS ]\n  NET;WORK\n' > "$scratch/banner-brackets.txt"
printf '[\n1\n2\n3\n4\n5\n6\n7\n8\n]\n' > "$scratch/banner-brackets10.txt"
printf '%060d\n' 0 | sed 's/0/█/g' > "$scratch/banner-blocks.txt"
printf 'ok\377\n' > "$scratch/banner-latin1.txt"
printf 'a\342\200\256b\n' > "$scratch/banner-bidi.txt"
: > "$scratch/banner-empty.txt"
words() {
  setting=$1 value=$2 want=$3
  verdict "$setting=$value" "$want" "$setting " "$want" "-D$setting=$value"
}
while IFS='|' read -r setting value want; do
  [ -n "$setting" ] || continue
  # (Octal escapes in a value stand for its bytes.)
  words "$setting" "$(printf '%b' "$value" | sed "s|@SCRATCH@|$scratch|")" "$want"
done <<'WORDS'
ZEVADAZ_NETWORK_NAME|Acme Widgets|ok
ZEVADAZ_NETWORK_NAME|Zürich Labs|ok
ZEVADAZ_NETWORK_NAME|Ωμέγα|ok
ZEVADAZ_NETWORK_NAME|O'Neil Co. 2-B|ok
ZEVADAZ_NETWORK_NAME|xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx|ok
ZEVADAZ_NETWORK_NAME|xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx|is 41 characters, at most 40, got "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
ZEVADAZ_NETWORK_NAME|Zürich Labs of the Lake Geneva Region, Ltd.|is 43 characters, at most 40
ZEVADAZ_NETWORK_NAME||is empty: it must be 1 to 40 characters of letters, digits, spaces, hyphens, dots and apostrophes
ZEVADAZ_NETWORK_NAME|Acme/Widgets|may hold letters, digits, spaces, hyphens, dots and apostrophes: / (U+002F) is not allowed, got "Acme/Widgets"
ZEVADAZ_NETWORK_NAME|O’Neil Co.|may hold letters, digits, spaces, hyphens, dots and apostrophes: ’ (U+2019) is not allowed: use ' for an apostrophe, got "O’Neil Co."
ZEVADAZ_NETWORK_NAME|Acme—Widgets|— (U+2014) is not allowed, got "Acme—Widgets"
ZEVADAZ_NETWORK_NAME|Acme "Widgets"|" (U+0022) is not allowed
ZEVADAZ_NETWORK_NAME|Acme\033[2JWidgets|U+001B is not allowed
ZEVADAZ_NETWORK_NAME|Acme\0342\0200\0256Widgets|U+202E is not allowed
ZEVADAZ_NETWORK_NAME| Acme|begins or ends with white space
ZEVADAZ_SIGN_IN_ACCOUNT|Okta account (Acme SSO)|ok
ZEVADAZ_SIGN_IN_ACCOUNT|Google Workspace account|ok
ZEVADAZ_SIGN_IN_ACCOUNT|account; rm -rf|may hold letters, digits, spaces and - . _ ' ( ): ; (U+003B) is not allowed, got "account; rm -rf"
ZEVADAZ_SIGN_IN_ACCOUNT|%s account|% (U+0025) is not allowed
ZEVADAZ_SIGN_IN_ACCOUNT|Okta\0302\0205account|may hold letters, digits, spaces and - . _ ' ( ): U+0085 is not allowed
ZEVADAZ_SUPPORT_CONTACT|the IT desk (“help@acme.org”, ext. 4357)|ok
ZEVADAZ_SUPPORT_CONTACT|the IT desk\033[8m|may hold no control characters: U+001B is not allowed
ZEVADAZ_SUPPORT_CONTACT|the IT desk\0177|U+007F is not allowed
ZEVADAZ_SUPPORT_CONTACT|the IT desk\0302\0233|U+009B is not allowed
ZEVADAZ_SUPPORT_CONTACT|the \0342\0200\0256IT desk|U+202E is not allowed
ZEVADAZ_SUPPORT_CONTACT|the \0342\0201\0246IT desk|U+2066 is not allowed
ZEVADAZ_SUPPORT_CONTACT|the \0330\0234IT desk|U+061C is not allowed
ZEVADAZ_SUPPORT_CONTACT|the IT service desk of Acme Widgets Ltd (help@acme-widgets.org, extension 4357)!|ok
ZEVADAZ_SUPPORT_CONTACT|the IT service désk of Acme Widgets Ltd (help@acme-widgets.org, extension 4357)!|ok
ZEVADAZ_SUPPORT_CONTACT|the IT service desk of Acme Widgets Ltd (help@acme-widgets.org, extension 4357)!!|is 81 characters, at most 80 (it is shown in the help)
ZEVADAZ_ORGANIZATION_NAME|Acme Widgets & Co. <IT>|ok
ZEVADAZ_ORGANIZATION_NAME|Acme\tWidgets|must be one line of text, without tabs
ZEVADAZ_ORGANIZATION_NAME|Acme \0342\0200\0256Widgets|U+202E is not allowed
ZEVADAZ_BANNER_FILE|@SCRATCH@/banner-ok.txt|ok
ZEVADAZ_BANNER_FILE|@SCRATCH@/banner-blocks.txt|ok
ZEVADAZ_BANNER_FILE|@SCRATCH@/banner-tab.txt|must hold no tab or other control character (nor a Windows line end): U+0009 on line 2 of
ZEVADAZ_BANNER_FILE|@SCRATCH@/banner-crlf.txt|U+000D on line 1 of
ZEVADAZ_BANNER_FILE|@SCRATCH@/banner-bidi.txt|must hold no tab or other control character
ZEVADAZ_BANNER_FILE|@SCRATCH@/banner-long.txt|must have 1 to 8 lines, has 9
ZEVADAZ_BANNER_FILE|@SCRATCH@/banner-empty.txt|must have 1 to 8 lines, has 0
ZEVADAZ_BANNER_FILE|@SCRATCH@/banner-wide.txt|has lines too wide: line 1 has 61 characters, at most 60
ZEVADAZ_BANNER_FILE|@SCRATCH@/banner-wide3.txt|has lines too wide: lines 1 and 3 have 70 and 65 characters, at most 60
ZEVADAZ_BANNER_FILE|@SCRATCH@/banner-brackets.txt|ok
ZEVADAZ_BANNER_FILE|@SCRATCH@/banner-brackets10.txt|must have 1 to 8 lines, has 10
ZEVADAZ_BANNER_FILE|@SCRATCH@/banner-latin1.txt|must be UTF-8 text
ZEVADAZ_BANNER_FILE|@SCRATCH@/none.txt|must name a readable text file
ZEVADAZ_MINIMUM_CLIENT_VERSION|1.82.4|ok
ZEVADAZ_MINIMUM_CLIENT_VERSION|1.80|ok
ZEVADAZ_MINIMUM_CLIENT_VERSION||ok
ZEVADAZ_MINIMUM_CLIENT_VERSION|1.80.0.1|must be a version, MAJOR.MINOR or MAJOR.MINOR.PATCH (digits only, at most 4 in each part), or empty to check none, got "1.80.0.1"
ZEVADAZ_MINIMUM_CLIENT_VERSION|v1.80|must be a version
ZEVADAZ_MINIMUM_CLIENT_VERSION|1|must be a version
ZEVADAZ_MINIMUM_CLIENT_VERSION|12345.1|must be a version
ZEVADAZ_PACKAGE_IDENTIFIER|com.acme-widgets.connect|ok
ZEVADAZ_PACKAGE_IDENTIFIER|connect|must be reverse-DNS: two or more labels of letters, digits and hyphens, joined by dots, got "connect"
ZEVADAZ_PACKAGE_IDENTIFIER|com..acme|must be reverse-DNS
ZEVADAZ_PACKAGE_IDENTIFIER|com.acme_widgets|must be reverse-DNS
WORDS

# A banner keeps its lines as written, brackets and semicolons included.
cat > "$scratch/read-banner.cmake" <<'SCRIPT'
cmake_minimum_required(VERSION 3.21)
include(${SOURCE}/cmake/settings.cmake)
zevadaz_read_banner(banner "${FILE}")
file(WRITE "${OUT}" "${banner}")
SCRIPT
cmake -DSOURCE="$PWD" -DFILE="$scratch/banner-brackets.txt" -DOUT="$scratch/banner.out" \
  -P "$scratch/read-banner.cmake" > /dev/null 2>&1 || true
printf '    [ ACME\n    WIDGETS ]\n    NET;WORK\n' > "$scratch/banner.want"
if cmp -s "$scratch/banner.out" "$scratch/banner.want"; then
  echo "ok   a banner with brackets keeps its lines"
else
  echo "FAIL a banner with brackets: $(cat "$scratch/banner.out" 2>/dev/null)"
  failures=$((failures + 1))
fi

# A value with an unquoted space is explained, as scripts/demo explains it.
status=0
scripts/run -DZEVADAZ_NETWORK_NAME=Acme Widgets > "$scratch/run.out" 2>&1 || status=$?
if [ "$status" = 2 ] && grep -qF "'Widgets' is not a -D setting: quote a value with spaces, as \"-DZEVADAZ_NETWORK_NAME=Acme Widgets\"" "$scratch/run.out"; then
  echo "ok   scripts/run with a value's space unquoted"
else
  echo "FAIL scripts/run with a value's space unquoted: exit status $status"
  sed 's/^/    /' "$scratch/run.out"
  failures=$((failures + 1))
fi

# scripts/run builds and runs for real: without settings it refuses before building.
status=0
scripts/run > "$scratch/run.out" 2> "$scratch/run.err" || status=$?
# The refusal comes last: nothing of CMake's or the script's own follows it.
if [ "$status" = 2 ] && grep -q "rehearse it: ./scripts/demo" "$scratch/run.err" &&
   grep -q -- "-DZEVADAZ_LOGIN_SERVER_URL=https://login.<your-domain>" "$scratch/run.err" &&
   tail -n 3 "$scratch/run.err" | tr '\n' ' ' | tr -s ' ' |
     grep -q -- "add -DZEVADAZ_DASHBOARD_URL=https://dashboard.<your-domain>, with your domain in place of <your-domain> $" &&
   ! grep -q -e "Configuring incomplete" -e "See also" -e "Not building" "$scratch/run.out" "$scratch/run.err" &&
   [ "$(grep -c "^zevadaz-idero will use:" "$scratch/run.out")" = 1 ] && ! grep -q "Building" "$scratch/run.out"; then
  echo "ok   scripts/run without settings: refused before building"
else
  echo "FAIL scripts/run without settings: exit status $status"
  sed 's/^/    /' "$scratch/run.out" "$scratch/run.err"
  failures=$((failures + 1))
fi

# A build folder that holds a test CA and another manual page from an earlier
# configure: scripts/run configures afresh, and the binary holds neither.
intranet=https://intranet.acme-corp.net/vpn-help
: > "$scratch/trial-ca.pem"
cmake --preset release "$login" "$dashboard" "-DZEVADAZ_CA_BUNDLE=$scratch/trial-ca.pem" \
  "-DZEVADAZ_MANUAL_DOWNLOAD_URL=$intranet" > "$scratch/stale.out" 2>&1 ||
  { echo "FAIL the earlier configure failed"; sed 's/^/    /' "$scratch/stale.out"; failures=$((failures + 1)); }
status=0
# One compiler at a time: the end-to-end tests that run beside this one keep their pace.
CMAKE_BUILD_PARALLEL_LEVEL=1 scripts/run "$login" "$dashboard" -- --version > "$scratch/run.out" 2>&1 || status=$?
binary=build/release/zevadaz-idero/zevadaz-idero
fail=""
[ "$status" = 0 ] || fail="exit status $status"
[ "$(grep -c "^zevadaz-idero will use:" "$scratch/run.out")" = 1 ] || fail="$fail; not one summary of the settings"
# Once in the summary, once in what the binary says it holds.
[ "$(grep -c "^  ZEVADAZ_MANUAL_DOWNLOAD_URL    https://tailscale.com/download/macos$" "$scratch/run.out")" = 2 ] ||
  fail="$fail; the default manual page is not what it says it uses"
[ "$(grep -c "^  ZEVADAZ_CA_BUNDLE              (none)$" "$scratch/run.out")" = 2 ] || fail="$fail; a CA bundle is named"
grep -q "^zevadaz-idero [0-9]*\.[0-9]*\.[0-9]*" "$scratch/run.out" || fail="$fail; no version"
! grep -aqF "$intranet" "$binary" || fail="$fail; the binary holds $intranet"
! grep -aqF "trial-ca.pem" "$binary" || fail="$fail; the binary holds the trial CA bundle"
grep -aqF "https://tailscale.com/download/macos" "$binary" || fail="$fail; the binary lacks the default manual page"
if [ -z "$fail" ]; then
  echo "ok   scripts/run after an earlier configure: nothing of it in the binary"
else
  echo "FAIL scripts/run after an earlier configure: $fail"
  sed 's/^/    /' "$scratch/run.out"
  failures=$((failures + 1))
fi
[ "$failures" = 0 ]
