#!/bin/sh
# The configuration profile scripts/package-macos writes beside the package,
# read back with a real property-list reader (Python's plistlib): every
# payload and key MDM needs, the same bytes from the same settings, and
# other settings changing what they name.
set -eu
cd "$(dirname "$0")/.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
login=-DZEVADAZ_LOGIN_SERVER_URL=https://login.radod-network.com
dashboard=-DZEVADAZ_DASHBOARD_URL=https://dashboard.radod-network.com

# name, then the -D settings: writes $scratch/name.mobileconfig
profile() {
  name=$1
  shift
  cmake -DZEVADAZ_HANDOUT=ON "$@" -DPROFILE="$scratch/$name.mobileconfig" -P cmake/mobileconfig.cmake \
    > "$scratch/$name.log" 2>&1 || { echo "FAIL $name: not written"; cat "$scratch/$name.log"; failures=$((failures + 1)); }
}
# profile, what is checked, then Python statements that assert, on `p` (the
# profile), `c` (its payloads by type) and `o` (the plain profile)
read_back() {
  name=$1 what=$2
  shift 2
  if python3 - "$scratch/$name.mobileconfig" "$scratch/plain.mobileconfig" "$@" > "$scratch/$name.read" 2>&1 <<'PYTHON'
import plistlib, sys
with open(sys.argv[1], "rb") as f:
    p = plistlib.load(f)
with open(sys.argv[2], "rb") as f:
    o = plistlib.load(f)
c = {payload["PayloadType"]: payload for payload in p["PayloadContent"]}
for statement in sys.argv[3:]:
    exec(statement)
PYTHON
  then echo "ok   $what"
  else echo "FAIL $what:"; sed 's/^/    /' "$scratch/$name.read"; failures=$((failures + 1)); fi
}

profile plain "$login" "$dashboard"
# The extension's designated requirement as codesign gave it on a Mac.
profile requirement "$login" "$dashboard" '-DVPN_REQUIREMENT=identifier "x.y" and anchor apple generic'
read_back requirement "a designated requirement of IT's own" \
  'assert c["com.apple.vpn.managed"]["VPN"]["ProviderDesignatedRequirement"] == "identifier \"x.y\" and anchor apple generic"'
read_back plain "every payload and key" \
  'assert p["PayloadType"] == "Configuration" and p["PayloadVersion"] == 1 and p["PayloadScope"] == "System"' \
  'assert p["PayloadIdentifier"] == "org.radod.zevadaz-idero"' \
  'assert p["PayloadDisplayName"] == "Tailscale for the radod network", p["PayloadDisplayName"]' \
  'assert "PayloadOrganization" not in p' \
  'assert sorted(c) == ["com.apple.system-extension-policy", "com.apple.vpn.managed", "io.tailscale.ipn.macsys"]' \
  'assert c["io.tailscale.ipn.macsys"]["LoginURL"] == "https://login.radod-network.com"' \
  'assert "ManagedByOrganizationName" not in c["io.tailscale.ipn.macsys"]' \
  'assert c["com.apple.system-extension-policy"]["AllowedSystemExtensions"] == {"W5364U7YZB": ["io.tailscale.ipn.macsys.network-extension"]}' \
  'v = c["com.apple.vpn.managed"]' \
  'assert v["VPNType"] == "VPN" and v["VPNSubType"] == "io.tailscale.ipn.macsys" and v["UserDefinedName"] == "radod"' \
  'assert v["VPN"]["ProviderBundleIdentifier"] == "io.tailscale.ipn.macsys.network-extension"' \
  'assert v["VPN"]["ProviderType"] == "packet-tunnel"' \
  'assert v["VPN"]["ProviderDesignatedRequirement"].startswith("anchor apple generic and identifier \"io.tailscale.ipn.macsys.network-extension\" and ")' \
  'assert v["VPN"]["ProviderDesignatedRequirement"].endswith(" and certificate leaf[subject.OU] = W5364U7YZB)")' \
  'ids = [x["PayloadIdentifier"] for x in p["PayloadContent"]]; uuids = [x["PayloadUUID"] for x in p["PayloadContent"]] + [p["PayloadUUID"]]' \
  'assert len(set(ids)) == 3 and all(i.startswith("org.radod.zevadaz-idero.") for i in ids), ids' \
  'import uuid; assert len(set(uuids)) == 4 and all(str(uuid.UUID(u)).upper() == u for u in uuids), uuids' \
  'assert all(x["PayloadVersion"] == 1 for x in p["PayloadContent"])'

profile again "$login" "$dashboard"
if cmp -s "$scratch/plain.mobileconfig" "$scratch/again.mobileconfig"; then echo "ok   the same settings, the same bytes"
else echo "FAIL the same settings gave other bytes"; failures=$((failures + 1)); fi

# Another server, an organisation's name: other UUIDs, and what they name.
# (`o`: the first profile, to compare with.)
differs='assert {x["PayloadUUID"] for x in p["PayloadContent"]}.isdisjoint({x["PayloadUUID"] for x in o["PayloadContent"]})'
profile other-server -DZEVADAZ_LOGIN_SERVER_URL=https://headscale.radod-network.com:8443/ "$dashboard"
read_back other-server "another login server, exactly as given" \
  'assert c["io.tailscale.ipn.macsys"]["LoginURL"] == "https://headscale.radod-network.com:8443/"' "$differs"
profile organisation "$login" "$dashboard" "-DZEVADAZ_ORGANIZATION_NAME=Radod & Partners <IT>"
read_back organisation "an organisation's name, escaped and read back whole" \
  'assert c["io.tailscale.ipn.macsys"]["ManagedByOrganizationName"] == "Radod & Partners <IT>"' \
  'assert p["PayloadOrganization"] == "Radod & Partners <IT>"' "$differs"
profile apostrophe "$login" "$dashboard" "-DZEVADAZ_NETWORK_NAME=O'Neill Labs" -DZEVADAZ_BANNER_FILE=none \
  -DZEVADAZ_PACKAGE_IDENTIFIER=com.oneill-labs.connect
read_back apostrophe "an apostrophe in the network's name, read back whole" \
  "assert p['PayloadDisplayName'] == \"Tailscale for the O'Neill Labs network\"" \
  "assert c['com.apple.vpn.managed']['UserDefinedName'] == \"O'Neill Labs\"" \
  'assert p["PayloadIdentifier"] == "com.oneill-labs.connect"' "$differs"

# Settings configuring refuses give no profile.
status=0
cmake -DZEVADAZ_HANDOUT=ON "$dashboard" -DPROFILE="$scratch/refused.mobileconfig" -P cmake/mobileconfig.cmake \
  > "$scratch/refused.log" 2>&1 || status=$?
if [ "$status" != 0 ] && [ ! -e "$scratch/refused.mobileconfig" ] &&
   grep -q "ZEVADAZ_LOGIN_SERVER_URL was not given" "$scratch/refused.log"; then
  echo "ok   refused settings: no profile"
else
  echo "FAIL refused settings: exit status $status"; failures=$((failures + 1))
fi
[ "$failures" = 0 ]
