# quote WORD: the word as the shell would need it written, quoted only when
# it holds anything but letters, digits and _./:=@%+,- (or is empty). Sourced
# by the scripts beside it, to show commands and to hand words to eval.
quote() {
  case "$1" in
  *[!A-Za-z0-9_./:=@%+,-]* | "")
    # The x keeps line ends at the word's end, which $(...) would drop.
    word=$(printf '%sx' "$1" | sed "s/'/'\\\\''/g")
    printf "'%s'" "${word%x}" ;;
  *) printf '%s' "$1" ;;
  esac
}
