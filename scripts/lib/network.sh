# Runs a command in a network of its own, whose loopback only it uses, where
# this machine allows it (Linux with unshare and ip: as root, or where user
# namespaces are allowed); elsewhere as it is. So nothing else on the machine
# (a rehearsal, another suite) takes its ports, nor it theirs. The command
# replaces the caller, and finds ZEVADAZ_ISOLATED set: "network" when it has
# a network of its own, "no" when it has not.
# Sourced by the scripts that serve on fixed ports.
in_own_network() {
  if command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1; then
    # As root, no user namespace (a chroot or a container refuses one).
    if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
      export ZEVADAZ_ISOLATED=network
      exec unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
    fi
    if unshare -rn true 2>/dev/null; then
      export ZEVADAZ_ISOLATED=network
      exec unshare -rn sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
    fi
  fi
  export ZEVADAZ_ISOLATED=no
  exec "$@"
}
