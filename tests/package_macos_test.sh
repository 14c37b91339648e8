#!/bin/sh
# Checks what scripts/package-macos would run, in order, from its dry run:
# signed and notarized with an identity and a notary profile, an ad-hoc
# signed image without them, and a refusal of half the signing settings.
set -eu
cd "$(dirname "$0")/.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
# name, expected output file, actual output file
compare() {
  if cmp -s "$2" "$3"; then
    echo "ok   $1"
  else
    echo "FAIL $1:"
    diff "$2" "$3" | sed 's/^/    /' || true
    failures=$((failures + 1))
  fi
}

identity="Developer ID Application: Example Org (ABCDE12345)"
ZEVADAZ_SIGN_IDENTITY=$identity ZEVADAZ_NOTARY_PROFILE=zevadaz-notary \
  scripts/package-macos --dry-run -DZEVADAZ_LOGIN_SERVER_URL=https://login.example.org \
  '-DZEVADAZ_DASHBOARD_URL=https://dashboard.example.org/a b' > "$scratch/signed" 2> "$scratch/signed.err"
cat > "$scratch/signed.want" <<'WANT'
cmake --preset release-macos -DZEVADAZ_LOGIN_SERVER_URL=https://login.example.org '-DZEVADAZ_DASHBOARD_URL=https://dashboard.example.org/a b'
cmake --build --preset release-macos
rm -rf build/package-macos
cmake --install build/release-macos --strip --prefix build/package-macos/root
mkdir -p build/package-macos/image
cp build/package-macos/root/bin/zevadaz-idero build/package-macos/image/zevadaz-idero
codesign --force --sign 'Developer ID Application: Example Org (ABCDE12345)' --options runtime --timestamp --identifier org.radod.zevadaz-idero build/package-macos/image/zevadaz-idero
codesign --verify --strict --verbose=2 build/package-macos/image/zevadaz-idero
hdiutil create -volname zevadaz-idero -srcfolder build/package-macos/image -format UDZO -ov build/package-macos/zevadaz-idero.dmg
codesign --force --sign 'Developer ID Application: Example Org (ABCDE12345)' --timestamp --identifier org.radod.zevadaz-idero.dmg build/package-macos/zevadaz-idero.dmg
xcrun notarytool submit build/package-macos/zevadaz-idero.dmg --keychain-profile zevadaz-notary --wait
xcrun stapler staple build/package-macos/zevadaz-idero.dmg
xcrun stapler validate build/package-macos/zevadaz-idero.dmg
spctl --assess --type open --context context:primary-signature -vv build/package-macos/zevadaz-idero.dmg
codesign --verify --strict --verbose=2 build/package-macos/zevadaz-idero.dmg
WANT
compare "signed and notarized" "$scratch/signed.want" "$scratch/signed"
[ ! -s "$scratch/signed.err" ] || { echo "FAIL signed: it wrote $(cat "$scratch/signed.err")"; failures=$((failures + 1)); }

env -u ZEVADAZ_SIGN_IDENTITY -u ZEVADAZ_NOTARY_PROFILE scripts/package-macos --dry-run > "$scratch/unsigned" 2> "$scratch/unsigned.err"
cat > "$scratch/unsigned.want" <<'WANT'
cmake --preset release-macos
cmake --build --preset release-macos
rm -rf build/package-macos
cmake --install build/release-macos --strip --prefix build/package-macos/root
mkdir -p build/package-macos/image
cp build/package-macos/root/bin/zevadaz-idero build/package-macos/image/zevadaz-idero
codesign --force --sign - --identifier org.radod.zevadaz-idero build/package-macos/image/zevadaz-idero
codesign --verify --strict --verbose=2 build/package-macos/image/zevadaz-idero
hdiutil create -volname zevadaz-idero -srcfolder build/package-macos/image -format UDZO -ov build/package-macos/zevadaz-idero.dmg
WANT
compare "unsigned" "$scratch/unsigned.want" "$scratch/unsigned"
grep -q "^NOT SIGNED: .*Gatekeeper blocks it" "$scratch/unsigned.err" ||
  { echo "FAIL unsigned: no plain warning, only: $(cat "$scratch/unsigned.err")"; failures=$((failures + 1)); }

for half in ZEVADAZ_SIGN_IDENTITY ZEVADAZ_NOTARY_PROFILE; do
  status=0
  env -u ZEVADAZ_SIGN_IDENTITY -u ZEVADAZ_NOTARY_PROFILE "$half=x" scripts/package-macos --dry-run \
    > "$scratch/half" 2>&1 || status=$?
  if [ "$status" = 2 ] && grep -q "Set both" "$scratch/half"; then
    echo "ok   only $half: refused"
  else
    echo "FAIL only $half: exit status $status, $(cat "$scratch/half")"
    failures=$((failures + 1))
  fi
done
[ "$failures" = 0 ]
