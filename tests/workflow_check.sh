#!/bin/sh
# Validates every GitHub Actions workflow against the workflow schema, with
# the version of action-validator that tests/workflow-validator pins (its
# lock file holds the integrity hashes), so a broken workflow never lands.
set -eu
cd "$(dirname "$0")/.."
. scripts/lib/setup.sh
setup workflows
work=build/workflow-validator
mkdir -p "$work"
cp tests/workflow-validator/package.json tests/workflow-validator/package-lock.json "$work/"
(cd "$work" && npm_system_ca ci --loglevel=error --no-audit --no-fund)
status=0
for workflow in .github/workflows/*.yml; do
  if "$work/node_modules/.bin/action-validator" "$workflow"; then
    echo "ok   $workflow"
  else
    echo "FAIL $workflow"
    status=1
  fi
done
exit $status
