# Sourced by every stand-in (from $FAKE): record NAME ARGS... writes the call
# to $FAKE/calls and the descriptors the stand-in was given to $FAKE/fds.
record() {
  name=$1
  shift
  echo "$name $*" >> "$FAKE/calls"
  # Each number is tried with a duplicate that is gone at once. Listing
  # /dev/fd would count the listing's own descriptor, which macOS's ls keeps
  # open. The shell keeps its own descriptors above 9. (A regular built-in:
  # a failed redirection of a special one such as ":" ends the shell.)
  open_fds=""
  for fd in 0 1 2 3 4 5 6 7 8 9; do
    if { true <&"$fd"; } 2>/dev/null; then open_fds="$open_fds$fd "; fi
  done
  echo "$name ${1:-}: $open_fds" >> "$FAKE/fds"
}
