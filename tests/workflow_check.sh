#!/bin/sh
# Validates every GitHub Actions workflow against the workflow schema, with
# the version of action-validator that tests/workflow-validator pins (its
# lock file holds the integrity hashes), so a broken workflow never lands.
# Then what the signed packaging job does: it waits for the tests, takes
# every setting from the repository variable of its name, names a missing
# one, and uploads the checksums too.
set -eu
cd "$(dirname "$0")/.."
workflow=.github/workflows/macos.yml
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
pass() { echo "ok   $1"; }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }

# Every setting configuring accepts, from the summary it prints.
settings=$(cmake -P cmake/check-settings.cmake | sed -n 's/^  \(ZEVADAZ_[A-Z_]*\) .*/\1/p')
missing=""
for name in $settings; do
  grep -qF "SETTING_$name: \${{ vars.$name }}" $workflow || missing="$missing $name"
done
if [ -z "$missing" ] && [ -n "$settings" ]; then pass "every setting from its repository variable"
else fail "settings without their repository variable:$missing"; fi
sed -n '/^  package:/,$p' $workflow > "$scratch/package-job"
grep -qx "    needs: test" "$scratch/package-job" && pass "the package job needs the tests" ||
  fail "the package job does not wait for the tests"
grep -q "zevadaz-idero.dmg.sha256" "$scratch/package-job" && grep -q "zevadaz-idero.pkg.sha256" "$scratch/package-job" &&
  pass "the checksums are uploaded" || fail "the checksums are not uploaded"
grep -q "plutil -lint build/package-macos/zevadaz-idero.mobileconfig" "$scratch/package-job" &&
  grep -q "^            build/package-macos/zevadaz-idero.mobileconfig$" "$scratch/package-job" &&
  pass "the configuration profile is linted and uploaded" || fail "the configuration profile is not linted and uploaded"

# The packaging step's script, run with a stand-in for scripts/package-macos
# that writes down its arguments, one a line.
sed -n "/- name: Package with the organisation's settings/,/^      - /p" $workflow |
  sed -n '/^        run: |$/,$p' | sed '1d;$d' | sed 's/^          //' > "$scratch/package-step.sh"
mkdir "$scratch/scripts"
printf '#!/bin/sh\nfor a in "$@"; do printf "%%s\\n" "$a"; done > "$ARGS"\n' > "$scratch/scripts/package-macos"
chmod +x "$scratch/scripts/package-macos"
unset_all=""
for name in $settings; do unset_all="$unset_all -u SETTING_$name"; done
status=0
# shellcheck disable=SC2086
(cd "$scratch" && env $unset_all ARGS="$scratch/args" SETTING_ZEVADAZ_CA_BUNDLE= sh package-step.sh) \
  > "$scratch/none.out" 2>&1 || status=$?
if [ "$status" != 0 ] && [ ! -e "$scratch/args" ] &&
   grep -q "^::error::Set the repository variable ZEVADAZ_LOGIN_SERVER_URL " "$scratch/none.out" &&
   grep -q "^::error::Set the repository variable ZEVADAZ_DASHBOARD_URL " "$scratch/none.out"; then
  pass "the packaging names the missing repository variables"
else
  fail "the packaging without variables: exit status $status, $(cat "$scratch/none.out")"
fi
# shellcheck disable=SC2086
(cd "$scratch" && env $unset_all ARGS="$scratch/args" SETTING_ZEVADAZ_LOGIN_SERVER_URL=https://login.radod-network.com \
  SETTING_ZEVADAZ_DASHBOARD_URL=https://dashboard.radod-network.com SETTING_ZEVADAZ_CA_BUNDLE= \
  "SETTING_ZEVADAZ_SUPPORT_CONTACT=the IT desk (help@radod-network.com)" sh package-step.sh) > "$scratch/set.out" 2>&1 ||
  fail "the packaging with variables failed: $(cat "$scratch/set.out")"
cat > "$scratch/args.want" <<'WANT'
-DZEVADAZ_DASHBOARD_URL=https://dashboard.radod-network.com
-DZEVADAZ_LOGIN_SERVER_URL=https://login.radod-network.com
-DZEVADAZ_SUPPORT_CONTACT=the IT desk (help@radod-network.com)
WANT
if cmp -s "$scratch/args.want" "$scratch/args"; then pass "the packaging passes the variables that are set, and only those"
else fail "the packaging passed: $(cat "$scratch/args" 2>&1)"; fi

# The keychain step without a secret (or with one of them missing): what it
# makes is named unsigned, in the artifact's name and the summary's first line.
sed -n "/- name: A temporary keychain with the signing certificates/,/^      - /p" $workflow |
  sed -n '/^        run: |$/,$p' | sed '1d;$d' | sed 's/^          //' > "$scratch/keychain-step.sh"
for given in "" x; do
  what=${given:+all but NOTARY_API_ISSUER}
  : > "$scratch/github-env"
  : > "$scratch/summary"
  status=0
  env APPLICATION_P12="$given" APPLICATION_P12_PASSWORD="$given" INSTALLER_P12="$given" \
    INSTALLER_P12_PASSWORD="$given" NOTARY_API_KEY="$given" NOTARY_API_KEY_ID="$given" NOTARY_API_ISSUER= \
    GITHUB_ENV="$scratch/github-env" GITHUB_STEP_SUMMARY="$scratch/summary" RUNNER_TEMP="$scratch" \
    sh "$scratch/keychain-step.sh" > /dev/null 2>&1 || status=$?
  if [ "$status" = 0 ] && grep -qx "ZEVADAZ_ARTIFACT=zevadaz-idero-UNSIGNED" "$scratch/github-env" &&
     head -n 1 "$scratch/summary" | grep -q "^UNSIGNED: "; then
    pass "signing secrets given: ${what:-none}: the artifact is named unsigned"
  else
    fail "signing secrets given: ${what:-none}: exit status $status, $(cat "$scratch/github-env" "$scratch/summary")"
  fi
done
grep -qF 'name: ${{ env.ZEVADAZ_ARTIFACT }}' "$scratch/package-job" &&
  grep -qF 'echo "ZEVADAZ_ARTIFACT=zevadaz-idero" >> "$GITHUB_ENV"' "$scratch/package-job" &&
  pass "the artifact takes its name from the signing step" || fail "the artifact's name is not the signing step's"

. scripts/lib/setup.sh
setup workflows
work=build/workflow-validator
mkdir -p "$work"
cp tests/workflow-validator/package.json tests/workflow-validator/package-lock.json "$work/"
(cd "$work" && npm_system_ca ci --loglevel=error --no-audit --no-fund)
status=0
[ "$failures" = 0 ] || status=1
for workflow in .github/workflows/*.yml; do
  if "$work/node_modules/.bin/action-validator" "$workflow"; then
    echo "ok   $workflow"
  else
    echo "FAIL $workflow"
    status=1
  fi
done
exit $status
