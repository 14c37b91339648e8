# Installs what building (and, with "test", testing) needs, where it is missing.
# Sourced by the scripts beside it; works on Debian 12 and on macOS with Homebrew.

need_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

setup_debian() {
  # libssl-dev: the SHA-256 of the package, by OpenSSL's libcrypto (macOS has its own).
  pkgs="g++ cmake ninja-build pkg-config libcurl4-openssl-dev libssl-dev nlohmann-json3-dev"
  case "${1:-}" in
  # perl: shasum, which the privileged step's script runs, as macOS has it.
  # iproute2: the end-to-end tests each bring up a loopback of their own.
  # python3: its plistlib reads the configuration profile back.
  test) pkgs="$pkgs libgtest-dev libssl-dev zlib1g-dev openssl procps perl iproute2 python3" ;;
  demo) pkgs="$pkgs libssl-dev zlib1g-dev openssl perl" ;;
  bench) pkgs="$pkgs nginx-light curl python3 openssl valgrind perl" ;;
  fuzz) pkgs="$pkgs clang libclang-rt-dev" ;;
  # The macOS build check: the headers it compiles against, llvm-objdump,
  # and npm for the Zig toolchain.
  cross)
    pkgs="$pkgs llvm-14 libgtest-dev libssl-dev zlib1g-dev openssl"
    command -v npm >/dev/null 2>&1 || pkgs="$pkgs nodejs npm" ;;
  # The workflow validator comes from npm.
  workflows)
    pkgs=""
    command -v npm >/dev/null 2>&1 || pkgs="nodejs npm" ;;
  esac
  missing=""
  for p in $pkgs; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  if [ -n "$missing" ]; then
    echo "Installing:$missing"
    need_root apt-get update
    # shellcheck disable=SC2086
    need_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
  fi
}

setup_macos() {
  if ! command -v brew >/dev/null 2>&1; then
    echo "Homebrew is needed to install the build tools: https://brew.sh" >&2
    exit 1
  fi
  formulas="cmake ninja nlohmann-json"
  case "${1:-}" in
  test) formulas="$formulas googletest openssl@3" ;;
  demo) formulas="$formulas openssl@3" ;;
  bench) formulas="$formulas nginx openssl@3" ;;
  # Apple's clang has no libFuzzer; Homebrew's LLVM has.
  fuzz) formulas="$formulas llvm"; PATH="$(brew --prefix llvm)/bin:$PATH"; export PATH ;;
  esac
  for f in $formulas; do
    brew list --versions "$f" >/dev/null 2>&1 || brew install "$f"
  done
  # The test server links Homebrew's OpenSSL; the program uses the SDK's libcurl.
  case "${1:-}" in
  test|demo) OPENSSL_ROOT_DIR=$(brew --prefix openssl@3); export OPENSSL_ROOT_DIR ;;
  esac
}

# npm with the system's trust store: npm otherwise trusts only the CAs it
# carries, not those the machine (or its network's proxy) adds.
npm_system_ca() {
  if [ -f /etc/ssl/certs/ca-certificates.crt ]; then
    npm --cafile=/etc/ssl/certs/ca-certificates.crt "$@"
  else
    npm "$@"
  fi
}

setup() {
  case "$(uname -s)" in
  Darwin) setup_macos "$@" ;;
  Linux)
    if command -v dpkg-query >/dev/null 2>&1; then setup_debian "$@"
    else echo "Only Debian and macOS set themselves up; install the packages listed in docs/development.md." >&2
    fi ;;
  esac
}
