# Sourced by scripts/run and scripts/package-macos.

# Runs cmake with the arguments given. When it fails, what it said is shown
# (its standard output first, then its standard error) without the lines
# CMake adds after a refusal ("Configuring incomplete", "See also" a log
# that says nothing of it) and without empty lines at the end: the refusal
# is the last thing shown. Returns cmake's status.
cmake_refusal_last() {
  out=$(mktemp)
  err=$(mktemp)
  status=0
  cmake "$@" > "$out" 2> "$err" || status=$?
  if [ "$status" = 0 ]; then
    cat "$out"
    cat "$err" >&2
  else
    for stream in out err; do
      eval "file=\$$stream"
      grep -v -e '^-- Configuring incomplete, errors occurred!' -e '^See also "' "$file" |
        awk '{ line[NR] = $0 } END { n = NR; while (n > 0 && line[n] ~ /^[[:space:]]*$/) n--; for (i = 1; i <= n; i++) print line[i] }' |
        if [ "$stream" = out ]; then cat; else cat >&2; fi
    done
  fi
  rm -f "$out" "$err"
  return "$status"
}
