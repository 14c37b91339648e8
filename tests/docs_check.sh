#!/bin/sh
# The names, links and lines of the docs: every ZEVADAZ_ name in README.md
# and docs/ is a setting, a build switch, a variable a script, the
# workflow or the tests' main reads, or a misspelling shown on purpose; every relative link
# leads to a file of the project; every line of prose fits an 80-column
# terminal (tables, code blocks and a lone word such as a long link aside).
set -eu
cd "$(dirname "$0")/.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
docs="README.md docs/*.md"

# What a name may be.
{
  cmake -P cmake/check-settings.cmake 2>/dev/null | sed -n 's/^  \(ZEVADAZ_[A-Z_]*\) .*/\1/p'
  sed -n 's/^set(zevadaz_switches \(.*\))$/\1/p' cmake/settings.cmake | tr ' ' '\n' | sed 's/^/ZEVADAZ_/'
  find scripts .github/workflows tests/e2e_main.cc -type f -exec grep -ho 'ZEVADAZ_[A-Z0-9_]*[A-Z0-9]' {} + || true
  # Shown as misspelt, or as no setting, on purpose.
  echo ZEVADAZ_SUPORT_CONTACT
} | sort -u > "$scratch/known"
# shellcheck disable=SC2086
grep -o 'ZEVADAZ_[A-Z0-9_]*[A-Z0-9]' $docs | sort -u > "$scratch/used"
while IFS=: read -r file name; do
  if ! grep -qx "$name" "$scratch/known"; then
    echo "FAIL $file: $name is no setting, build switch or variable a script reads"
    failures=$((failures + 1))
  fi
done < "$scratch/used"

# Relative links: [text](path) or [text](path#anchor), taken from the file's folder.
for file in $docs; do
  dir=$(dirname "$file")
  grep -o '\]([^)]*)' "$file" | sed 's/^](//; s/)$//' | while read -r target; do
    case "$target" in
    http://*|https://*|mailto:*|'#'*) continue ;;
    esac
    path=${target%%#*}
    [ -e "$dir/$path" ] || { echo "FAIL $file: the link $target leads nowhere"; echo x >> "$scratch/broken"; }
  done
done
[ ! -f "$scratch/broken" ] || failures=$((failures + $(wc -l < "$scratch/broken")))

# Columns are characters: UTF-8's continuation bytes take none.
# shellcheck disable=SC2086
# The README's code is on its first screen too: its fences count there.
LC_ALL=C awk '
  FNR == 1 { fence = 0 }
  /^[[:space:]]*```/ { fence = !fence; next }
  (fence && FILENAME != "README.md") || /^[[:space:]]*\|/ { next }
  {
    line = $0
    gsub(/[\200-\277]/, "", line)
    if (length(line) > 80 && $0 ~ /[^[:space:]][[:space:]]+[^[:space:]]/)
      printf "FAIL %s:%d: %d columns, more than 80\n", FILENAME, FNR, length(line)
  }' $docs > "$scratch/wide"
cat "$scratch/wide"
failures=$((failures + $(wc -l < "$scratch/wide")))
# IT's quick start is where the README's first screenful promises it.
quick=$(grep -n "^## IT quick start" README.md | cut -d: -f1)
if [ -z "$quick" ] || [ "$quick" -gt 80 ]; then
  echo "FAIL README.md: the IT quick start is not within its first 80 lines"
  failures=$((failures + 1))
fi
if [ "$failures" = 0 ]; then echo "ok   every name, link and line of the docs"; fi
[ "$failures" = 0 ]
