# Sourced by scripts/run and scripts/package-macos. (A shell function's
# variables are the script's: these are named so that none is the caller's.)

# Runs cmake with the arguments given. When it fails, what it said is shown
# (its standard output first, then its standard error) without the lines
# CMake adds after a refusal ("Configuring incomplete", "See also" a log
# that says nothing of it) and without empty lines at the end: the refusal
# is the last thing shown. Returns cmake's status.
cmake_refusal_last() {
  cmake_said=$(mktemp)
  cmake_errors=$(mktemp)
  cmake_status=0
  cmake "$@" > "$cmake_said" 2> "$cmake_errors" || cmake_status=$?
  if [ "$cmake_status" = 0 ]; then
    cat "$cmake_said"
    cat "$cmake_errors" >&2
  else
    without_cmake_tail < "$cmake_said"
    without_cmake_tail < "$cmake_errors" >&2
  fi
  rm -f "$cmake_said" "$cmake_errors"
  return "$cmake_status"
}

# Standard input without CMake's lines after a refusal and without empty
# lines at its end.
without_cmake_tail() {
  grep -v -e '^-- Configuring incomplete, errors occurred!' -e '^See also "' |
    awk '{ line[NR] = $0 } END { n = NR; while (n > 0 && line[n] ~ /^[[:space:]]*$/) n--; for (i = 1; i <= n; i++) print line[i] }'
}
