# Checks of the universal macOS binary that is handed out, shared by
# tests/release_check.sh (on a Mac, with Xcode's nm, lipo and otool) and
# tests/macos_cross_check.sh (on Linux, with LLVM's). Sourced; NM, LIPO and
# OTOOL name the tools.

# Prints a FAIL line for each fault of BINARY and fails if there was one:
# both arm64 and x86_64, stripped (only __mh_execute_header defined),
# macOS 12.0 as the minimum, the system's libcurl as the only curl, and no
# library that a Mac does not have.
check_release_binary() {
  binary=$1
  faults=0
  archs=" $($LIPO -archs "$binary") "
  for arch in arm64 x86_64; do
    case "$archs" in
    *" $arch "*) ;;
    *)
      echo "FAIL: no $arch in $binary (it has:$archs)"
      faults=$((faults + 1))
      continue ;;
    esac
    others=$($NM -U -arch "$arch" "$binary" | awk 'NF && $NF != "__mh_execute_header" { print $NF }')
    if [ -n "$others" ]; then
      echo "FAIL: $arch is not stripped: it defines $(echo "$others" | wc -l | tr -d ' ') symbols besides __mh_execute_header, such as $(echo "$others" | head -n 3 | tr '\n' ' ')"
      faults=$((faults + 1))
    fi
    if ! $OTOOL -arch "$arch" -l "$binary" | grep -A5 LC_BUILD_VERSION | grep -Eq 'minos 12\.0$'; then
      echo "FAIL: $arch does not say macOS 12.0 as its minimum (LC_BUILD_VERSION)"
      faults=$((faults + 1))
    fi
    libraries=$($OTOOL -arch "$arch" -L "$binary" | sed -n 's/^[[:space:]]*\([^[:space:]]*\) (compatibility.*/\1/p')
    curl=""
    for library in $libraries; do
      case "$library" in
      /usr/lib/libcurl.4.dylib) curl=$library; continue ;;
      *curl*) ;;                                   # a curl of its own
      /usr/lib/* | /System/Library/*) continue ;;  # the system's own
      esac
      echo "FAIL: $arch links $library, which is not the system's"
      faults=$((faults + 1))
    done
    if [ -z "$curl" ]; then
      echo "FAIL: $arch does not link the system's libcurl, /usr/lib/libcurl.4.dylib"
      faults=$((faults + 1))
    fi
  done
  [ "$faults" = 0 ]
}
