#!/bin/sh
# Checks the release configuration: it builds with an organisation's
# addresses, those addresses (and macOS's commands, by their paths) are the
# ones in the stripped, installed binary,
# and an address that is not https is refused when configuring.
set -eu
cd "$(dirname "$0")/.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# On a Mac, the universal binary that is handed out.
preset=release
[ "$(uname -s)" = Darwin ] && preset=release-macos
# Not names reserved for examples: the release presets refuse those.
login=https://login.radod-network.com
dashboard=https://dashboard.radod-network.com/welcome
cmake --preset $preset -B "$scratch/build" \
  -DZEVADAZ_LOGIN_SERVER_URL=$login -DZEVADAZ_DASHBOARD_URL=$dashboard >/dev/null
cmake --build "$scratch/build" >/dev/null
cmake --install "$scratch/build" --strip --prefix "$scratch/dist" >/dev/null
binary="$scratch/dist/bin/zevadaz-idero"

fail() { echo "FAIL: $*"; exit 1; }
[ -x "$binary" ] || fail "cmake --install placed no binary at bin/zevadaz-idero"
for text in "$login" "$dashboard" https://pkgs.tailscale.com https://pkgs.tailscale.com/stable/tailscale-latest.pkg \
  https://tailscale.com/download/macos /Applications/Tailscale.app/Contents/MacOS/Tailscale W5364U7YZB \
  /usr/bin/open /usr/bin/sudo /usr/bin/osascript /usr/bin/id /usr/sbin/scutil /usr/sbin/spctl; do
  grep -aqF "$text" "$binary" || fail "\"$text\" is not in the binary"
done
for text in login.radod.example dashboard.radod.example 127.0.0.1; do
  ! grep -aqF "$text" "$binary" || fail "\"$text\" should not be in the binary"
done
if [ "$preset" = release-macos ]; then
  # strip keeps a Mach-O executable's undefined symbols and __mh_execute_header.
  . tests/lib/macho.sh
  NM=nm LIPO=lipo OTOOL=otool check_release_binary "$binary" || fail "the universal binary is not as handed out"
else
  nm "$binary" 2>&1 | grep -q "no symbols" || fail "the installed binary is not stripped"
fi

if cmake --preset $preset -B "$scratch/refused" -DZEVADAZ_LOGIN_SERVER_URL=$login \
  -DZEVADAZ_DASHBOARD_URL=http://dashboard.example.org \
  > "$scratch/refused.log" 2>&1; then
  fail "a plain http address was accepted"
fi
grep -q "ZEVADAZ_DASHBOARD_URL must be an https:// URL" "$scratch/refused.log" || fail "no clear message: $(cat "$scratch/refused.log")"
echo "ok   release configuration"
