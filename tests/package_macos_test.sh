#!/bin/sh
# Checks what scripts/package-macos would run, in order, from its dry run:
# signed and notarized with an identity and a notary profile (the package too
# with an installer identity), an ad-hoc signed image and an unsigned package
# without them, each of the project's version, the starter in the package,
# the checksums last, the settings it prints first, and its refusals:
# placeholder addresses, and half the signing settings.
set -eu
cd "$(dirname "$0")/.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
# The project's version, which the disk image and the package carry.
version=$(sed -n 's/^project(zevadaz-idero VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# name, expected output file (@VERSION@ for the version), actual output file
compare() {
  sed "s/@VERSION@/$version/g" "$2" > "$2.versioned"
  if cmp -s "$2.versioned" "$3"; then
    echo "ok   $1"
  else
    echo "FAIL $1:"
    diff "$2.versioned" "$3" | sed 's/^/    /' || true
    failures=$((failures + 1))
  fi
}
# The dry run's output without the settings block, which must come first.
commands_of() {
  if [ "$(head -n 1 "$1")" != "zevadaz-idero will use:" ]; then
    echo "FAIL $1: does not start with the settings it will use"
    failures=$((failures + 1))
  fi
  # (A value too long for its line stands on the next, indented by six.)
  # (The profile's checksum, which it writes in a dry run too, is checked below.)
  grep -v -e '^zevadaz-idero will use:$' -e '^  ZEVADAZ_' -e '^      [^ ]' \
    -e '^[0-9a-f]\{64\}  zevadaz-idero\.mobileconfig$' "$1" > "$1.commands" || true
}

login=https://login.radod-network.com
identity="Developer ID Application: Example Org (ABCDE12345)"
installer="Developer ID Installer: Example Org (ABCDE12345)"
env -u ZEVADAZ_INSTALLER_IDENTITY ZEVADAZ_SIGN_IDENTITY="$identity" ZEVADAZ_INSTALLER_IDENTITY="$installer" \
  ZEVADAZ_NOTARY_PROFILE=zevadaz-notary scripts/package-macos --dry-run -DZEVADAZ_LOGIN_SERVER_URL=$login \
  '-DZEVADAZ_DASHBOARD_URL=https://dashboard.radod-network.com/a&b=2' > "$scratch/signed" 2> "$scratch/signed.err"
commands_of "$scratch/signed"
cat > "$scratch/signed.want" <<'WANT'
cmake --fresh --preset release-macos -DZEVADAZ_LOGIN_SERVER_URL=https://login.radod-network.com '-DZEVADAZ_DASHBOARD_URL=https://dashboard.radod-network.com/a&b=2'
cmake --build --preset release-macos
rm -rf build/package-macos
cmake --install build/release-macos --strip --prefix build/package-macos/root
mkdir -p build/package-macos/image
cp build/package-macos/root/bin/zevadaz-idero build/package-macos/image/zevadaz-idero
codesign --force --sign 'Developer ID Application: Example Org (ABCDE12345)' --options runtime --timestamp --identifier org.radod.zevadaz-idero build/package-macos/image/zevadaz-idero
codesign --verify --strict --verbose=2 build/package-macos/image/zevadaz-idero
hdiutil create -volname 'zevadaz-idero @VERSION@' -srcfolder build/package-macos/image -format UDZO -ov build/package-macos/zevadaz-idero.dmg
codesign --force --sign 'Developer ID Application: Example Org (ABCDE12345)' --timestamp --identifier org.radod.zevadaz-idero.dmg build/package-macos/zevadaz-idero.dmg
xcrun notarytool submit build/package-macos/zevadaz-idero.dmg --keychain-profile zevadaz-notary --wait --output-format plist
xcrun stapler staple build/package-macos/zevadaz-idero.dmg
xcrun stapler validate build/package-macos/zevadaz-idero.dmg
spctl --assess --type open --context context:primary-signature -vv build/package-macos/zevadaz-idero.dmg
codesign --verify --strict --verbose=2 build/package-macos/zevadaz-idero.dmg
mkdir -p build/package-macos/payload/usr/local/bin build/package-macos/payload/Applications
cp build/package-macos/image/zevadaz-idero build/package-macos/payload/usr/local/bin/zevadaz-idero
cp packaging/starter.command 'build/package-macos/payload/Applications/Connect to the radod network.command'
chmod 755 'build/package-macos/payload/Applications/Connect to the radod network.command'
pkgbuild --root build/package-macos/payload --identifier org.radod.zevadaz-idero --version @VERSION@ --install-location / --sign 'Developer ID Installer: Example Org (ABCDE12345)' --timestamp build/package-macos/zevadaz-idero.pkg
xcrun notarytool submit build/package-macos/zevadaz-idero.pkg --keychain-profile zevadaz-notary --wait --output-format plist
xcrun stapler staple build/package-macos/zevadaz-idero.pkg
xcrun stapler validate build/package-macos/zevadaz-idero.pkg
spctl --assess --type install -vv build/package-macos/zevadaz-idero.pkg
cd build/package-macos && shasum -a 256 zevadaz-idero.dmg > zevadaz-idero.dmg.sha256
cd build/package-macos && shasum -a 256 zevadaz-idero.pkg > zevadaz-idero.pkg.sha256
WANT
compare "signed and notarized" "$scratch/signed.want" "$scratch/signed.commands"
[ ! -s "$scratch/signed.err" ] || { echo "FAIL signed: it wrote $(cat "$scratch/signed.err")"; failures=$((failures + 1)); }
grep -qx "  ZEVADAZ_LOGIN_SERVER_URL       $login" "$scratch/signed" ||
  { echo "FAIL signed: the settings block does not show the login server"; failures=$((failures + 1)); }

# The configuration profile, written by the dry run too, with its checksum
# printed and beside it.
profile=build/package-macos/zevadaz-idero.mobileconfig
if grep -q "<string>$login</string>" "$profile" &&
   grep -qx "$(cd build/package-macos && cmake -E sha256sum zevadaz-idero.mobileconfig)" "$scratch/signed" &&
   (cd build/package-macos && cmp -s zevadaz-idero.mobileconfig.sha256 - <<SUM
$(cmake -E sha256sum zevadaz-idero.mobileconfig)
SUM
   ); then
  echo "ok   the configuration profile, its checksum printed and beside it"
else
  echo "FAIL the configuration profile: $(ls -l build/package-macos 2>&1)"
  failures=$((failures + 1))
fi

# Signed, but no installer identity: the package is left unsigned, and says so.
env -u ZEVADAZ_INSTALLER_IDENTITY ZEVADAZ_SIGN_IDENTITY="$identity" ZEVADAZ_NOTARY_PROFILE=zevadaz-notary \
  scripts/package-macos --dry-run -DZEVADAZ_LOGIN_SERVER_URL=$login \
  -DZEVADAZ_DASHBOARD_URL=https://dashboard.radod-network.com > "$scratch/image-only" 2> "$scratch/image-only.err"
commands_of "$scratch/image-only"
grep "^pkgbuild " "$scratch/image-only.commands" > "$scratch/image-only.last"
echo "pkgbuild --root build/package-macos/payload --identifier org.radod.zevadaz-idero --version @VERSION@ --install-location / build/package-macos/zevadaz-idero.pkg" \
  > "$scratch/image-only.want"
compare "signed image, unsigned package" "$scratch/image-only.want" "$scratch/image-only.last"
grep -q "^NOT SIGNED: build/package-macos/zevadaz-idero.pkg. An MDM can deploy it" "$scratch/image-only.err" ||
  { echo "FAIL signed image: no plain warning about the package, only: $(cat "$scratch/image-only.err")"; failures=$((failures + 1)); }

# A trial package, as the Mac runners make it: unsigned, with example addresses.
env -u ZEVADAZ_SIGN_IDENTITY -u ZEVADAZ_NOTARY_PROFILE -u ZEVADAZ_INSTALLER_IDENTITY scripts/package-macos --dry-run \
  -DZEVADAZ_HANDOUT=OFF -DZEVADAZ_LOGIN_SERVER_URL=https://login.example.org \
  -DZEVADAZ_DASHBOARD_URL=https://dashboard.example.org > "$scratch/unsigned" 2> "$scratch/unsigned.err"
commands_of "$scratch/unsigned"
cat > "$scratch/unsigned.want" <<'WANT'
cmake --fresh --preset release-macos -DZEVADAZ_HANDOUT=OFF -DZEVADAZ_LOGIN_SERVER_URL=https://login.example.org -DZEVADAZ_DASHBOARD_URL=https://dashboard.example.org
cmake --build --preset release-macos
rm -rf build/package-macos
cmake --install build/release-macos --strip --prefix build/package-macos/root
mkdir -p build/package-macos/image
cp build/package-macos/root/bin/zevadaz-idero build/package-macos/image/zevadaz-idero
codesign --force --sign - --identifier org.radod.zevadaz-idero build/package-macos/image/zevadaz-idero
codesign --verify --strict --verbose=2 build/package-macos/image/zevadaz-idero
hdiutil create -volname 'zevadaz-idero @VERSION@' -srcfolder build/package-macos/image -format UDZO -ov build/package-macos/zevadaz-idero.dmg
mkdir -p build/package-macos/payload/usr/local/bin build/package-macos/payload/Applications
cp build/package-macos/image/zevadaz-idero build/package-macos/payload/usr/local/bin/zevadaz-idero
cp packaging/starter.command 'build/package-macos/payload/Applications/Connect to the radod network.command'
chmod 755 'build/package-macos/payload/Applications/Connect to the radod network.command'
pkgbuild --root build/package-macos/payload --identifier org.radod.zevadaz-idero --version @VERSION@ --install-location / build/package-macos/zevadaz-idero.pkg
cd build/package-macos && shasum -a 256 zevadaz-idero.dmg > zevadaz-idero.dmg.sha256
cd build/package-macos && shasum -a 256 zevadaz-idero.pkg > zevadaz-idero.pkg.sha256
WANT
compare "unsigned" "$scratch/unsigned.want" "$scratch/unsigned.commands"
grep -q "^NOT SIGNED: .*dmg. Gatekeeper blocks it" "$scratch/unsigned.err" &&
  grep -q "^NOT SIGNED: .*pkg. An MDM can deploy it" "$scratch/unsigned.err" ||
  { echo "FAIL unsigned: no plain warnings, only: $(cat "$scratch/unsigned.err")"; failures=$((failures + 1)); }

# Another organisation's name and identifier: the starter and the package follow.
env -u ZEVADAZ_SIGN_IDENTITY -u ZEVADAZ_NOTARY_PROFILE -u ZEVADAZ_INSTALLER_IDENTITY scripts/package-macos --dry-run \
  -DZEVADAZ_LOGIN_SERVER_URL=$login -DZEVADAZ_DASHBOARD_URL=https://dashboard.radod-network.com \
  "-DZEVADAZ_NETWORK_NAME=Zürich Labs" -DZEVADAZ_PACKAGE_IDENTIFIER:STRING=com.zurich-labs.connect \
  -DZEVADAZ_BANNER_FILE=none > "$scratch/other" 2> "$scratch/other.err"
commands_of "$scratch/other"
grep -e "^cp packaging/starter.command" -e "^chmod 755" -e "^pkgbuild " -e "^codesign --force" "$scratch/other.commands" \
  > "$scratch/other.named"
cat > "$scratch/other.want" <<'WANT'
codesign --force --sign - --identifier com.zurich-labs.connect build/package-macos/image/zevadaz-idero
cp packaging/starter.command 'build/package-macos/payload/Applications/Connect to the Zürich Labs network.command'
chmod 755 'build/package-macos/payload/Applications/Connect to the Zürich Labs network.command'
pkgbuild --root build/package-macos/payload --identifier com.zurich-labs.connect --version @VERSION@ --install-location / build/package-macos/zevadaz-idero.pkg
WANT
compare "another organisation's starter and identifier" "$scratch/other.want" "$scratch/other.named"
grep -qx "  ZEVADAZ_PACKAGE_IDENTIFIER     com.zurich-labs.connect" "$scratch/other" ||
  { echo "FAIL another organisation: the settings block does not show the identifier"; failures=$((failures + 1)); }
# A name or identifier that breaks its rule: refused before any command.
for bad in "-DZEVADAZ_NETWORK_NAME=Acme/Widgets" -DZEVADAZ_PACKAGE_IDENTIFIER=connect; do
  status=0
  env -u ZEVADAZ_SIGN_IDENTITY -u ZEVADAZ_NOTARY_PROFILE -u ZEVADAZ_INSTALLER_IDENTITY scripts/package-macos --dry-run \
    -DZEVADAZ_LOGIN_SERVER_URL=$login -DZEVADAZ_DASHBOARD_URL=https://dashboard.radod-network.com "$bad" \
    > "$scratch/bad" 2>&1 || status=$?
  name=${bad#-D}
  if [ "$status" = 2 ] && ! grep -q "^pkgbuild" "$scratch/bad" &&
     tr '\n' ' ' < "$scratch/bad" | tr -s ' ' | grep -qF -e "${name%%=*} must" -e "${name%%=*} may hold"; then
    echo "ok   $bad: refused"
  else
    echo "FAIL $bad: exit status $status"
    sed 's/^/    /' "$scratch/bad"
    failures=$((failures + 1))
  fi
done

# The placeholder addresses, or none: refused before any command.
for settings in "" "-DZEVADAZ_LOGIN_SERVER_URL=https://login.example.org -DZEVADAZ_DASHBOARD_URL=https://dashboard.radod-network.com"; do
  status=0
  # shellcheck disable=SC2086
  env -u ZEVADAZ_SIGN_IDENTITY -u ZEVADAZ_NOTARY_PROFILE -u ZEVADAZ_INSTALLER_IDENTITY scripts/package-macos --dry-run \
    $settings > "$scratch/placeholder" 2> "$scratch/placeholder.err" || status=$?
  commands_of "$scratch/placeholder"
  if [ "$status" = 2 ] && [ ! -s "$scratch/placeholder.commands" ] && ! grep -q "Not packaging" "$scratch/placeholder.err" &&
     tail -n 2 "$scratch/placeholder.err" | tr '\n' ' ' | tr -s ' ' | grep -q "with your domain in place of <your-domain> $" &&
     tr '\n' ' ' < "$scratch/placeholder.err" | tr -s ' ' |
       grep -q "a build to hand out (ZEVADAZ_HANDOUT) needs your organisation's own"; then
    echo "ok   placeholders (${settings:-no settings}): refused before any command"
  else
    echo "FAIL placeholders (${settings:-no settings}): exit status $status"
    sed 's/^/    /' "$scratch/placeholder" "$scratch/placeholder.err"
    failures=$((failures + 1))
  fi
done

for half in ZEVADAZ_SIGN_IDENTITY ZEVADAZ_NOTARY_PROFILE ZEVADAZ_INSTALLER_IDENTITY; do
  status=0
  env -u ZEVADAZ_SIGN_IDENTITY -u ZEVADAZ_NOTARY_PROFILE -u ZEVADAZ_INSTALLER_IDENTITY "$half=x" \
    scripts/package-macos --dry-run -DZEVADAZ_LOGIN_SERVER_URL=$login \
    -DZEVADAZ_DASHBOARD_URL=https://dashboard.radod-network.com > "$scratch/half" 2>&1 || status=$?
  if [ "$status" = 2 ] && grep -q -e "Set both" -e "needs ZEVADAZ_SIGN_IDENTITY" "$scratch/half"; then
    echo "ok   only $half: refused"
  else
    echo "FAIL only $half: exit status $status, $(cat "$scratch/half")"
    failures=$((failures + 1))
  fi
done

# The starter runs the installed program, and nothing else.
if [ -x packaging/starter.command ] &&
   [ "$(grep -v '^#!/bin/sh$' packaging/starter.command)" = "exec /usr/local/bin/zevadaz-idero" ]; then
  echo "ok   the starter runs /usr/local/bin/zevadaz-idero"
else
  echo "FAIL the starter: $(ls -l packaging/starter.command) $(cat packaging/starter.command)"
  failures=$((failures + 1))
fi
[ "$failures" = 0 ]
