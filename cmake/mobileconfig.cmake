# Writes the configuration profile that MDM pushes beside the package: the
# client's own policy (the coordination server), the approval of its system
# extension, and its VPN configuration. Made from the -D settings given, as
# configuring would check them; the same settings give the same bytes.
#   cmake -DZEVADAZ_LOGIN_SERVER_URL=... -DPROFILE=out.mobileconfig -P cmake/mobileconfig.cmake
cmake_minimum_required(VERSION 3.21)
include(${CMAKE_CURRENT_LIST_DIR}/settings.cmake)
if(NOT zevadaz_refusal STREQUAL "")
  message(FATAL_ERROR "${zevadaz_refusal}")
endif()
if(NOT DEFINED PROFILE)
  message(FATAL_ERROR "usage: cmake [-DZEVADAZ_...=VALUE ...] -DPROFILE=FILE -P cmake/mobileconfig.cmake")
endif()

# The client vendor's: its team, its app's preference domain and its network extension.
set(team "W5364U7YZB")
set(domain "io.tailscale.ipn.macsys")
set(extension "io.tailscale.ipn.macsys.network-extension")
# What codesign gives for Developer ID code of that team and identifier;
# checked once on a Mac with codesign -d -r- (docs/it-guide.md, "For MDM").
# VPN_REQUIREMENT (from ZEVADAZ_VPN_REQUIREMENT, by scripts/package-macos)
# replaces it where codesign gives another.
set(requirement "anchor apple generic and identifier \"${extension}\" and (certificate leaf[field.1.2.840.113635.100.6.1.9] /* exists */ or certificate 1[field.1.2.840.113635.100.6.2.6] /* exists */ and certificate leaf[field.1.2.840.113635.100.6.1.13] /* exists */ and certificate leaf[subject.OU] = ${team})")
if(DEFINED VPN_REQUIREMENT AND NOT VPN_REQUIREMENT STREQUAL "")
  if(VPN_REQUIREMENT MATCHES "[\n\r\t]")
    message(FATAL_ERROR "ZEVADAZ_VPN_REQUIREMENT: one line, as codesign -d -r- prints it after \"designated => \"")
  endif()
  set(requirement "${VPN_REQUIREMENT}")
endif()

# `text` as XML character data: & < > " ' escaped.
function(xml out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  string(REPLACE "'" "&apos;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A payload's UUID, named by the profile's identifier, the payload, and
# every setting the profile holds: pushed again with the same settings, the
# profile replaces itself; with others, its payloads are new.
set(namespace "6f1c7a52-9d3e-4b8a-a0c4-2e5b7d9f1a36")
function(payload_uuid out payload)
  string(UUID uuid NAMESPACE ${namespace} TYPE SHA1 UPPER
         NAME "${ZEVADAZ_PACKAGE_IDENTIFIER}|${payload}|${ZEVADAZ_LOGIN_SERVER_URL}|${ZEVADAZ_ORGANIZATION_NAME}|${ZEVADAZ_NETWORK_NAME}")
  set(${out} "${uuid}" PARENT_SCOPE)
endfunction()

# "<key>NAME</key><string>VALUE</string>" at `indent` tabs, the value escaped.
function(entry out indent key value)
  string(REPEAT "\t" ${indent} tabs)
  xml(value "${value}")
  set(${out} "${${out}}${tabs}<key>${key}</key>\n${tabs}<string>${value}</string>\n" PARENT_SCOPE)
endfunction()
# A payload's own keys: its name, identifier, type, UUID and version.
function(payload_keys out indent name suffix type)
  payload_uuid(uuid "${suffix}")
  set(keys "")
  entry(keys ${indent} PayloadDisplayName "${name}")
  entry(keys ${indent} PayloadIdentifier "${ZEVADAZ_PACKAGE_IDENTIFIER}.${suffix}")
  entry(keys ${indent} PayloadType "${type}")
  entry(keys ${indent} PayloadUUID "${uuid}")
  string(REPEAT "\t" ${indent} tabs)
  set(${out} "${${out}}${keys}${tabs}<key>PayloadVersion</key>\n${tabs}<integer>1</integer>\n" PARENT_SCOPE)
endfunction()

set(network "the ${ZEVADAZ_NETWORK_NAME} network")

# The client's own policy: the coordination server, and who manages it.
set(client "")
entry(client 3 LoginURL "${ZEVADAZ_LOGIN_SERVER_URL}")
if(NOT ZEVADAZ_ORGANIZATION_NAME STREQUAL "")
  entry(client 3 ManagedByOrganizationName "${ZEVADAZ_ORGANIZATION_NAME}")
endif()
payload_keys(client 3 "Tailscale: ${network}'s server" tailscale "${domain}")

# The system extension, approved: no window asks for it.
set(approval "\t\t\t<key>AllowedSystemExtensionTypes</key>\n\t\t\t<dict>\n\t\t\t\t<key>${team}</key>\n")
string(APPEND approval "\t\t\t\t<array>\n\t\t\t\t\t<string>NetworkExtension</string>\n\t\t\t\t</array>\n\t\t\t</dict>\n")
string(APPEND approval "\t\t\t<key>AllowedSystemExtensions</key>\n\t\t\t<dict>\n\t\t\t\t<key>${team}</key>\n")
string(APPEND approval "\t\t\t\t<array>\n\t\t\t\t\t<string>${extension}</string>\n\t\t\t\t</array>\n\t\t\t</dict>\n")
payload_keys(approval 3 "Tailscale's system extension" system-extension com.apple.system-extension-policy)

# The VPN configuration, installed: no window asks for it either.
set(vpn "")
payload_keys(vpn 3 "Tailscale: the VPN of ${network}" vpn com.apple.vpn.managed)
entry(vpn 3 UserDefinedName "${ZEVADAZ_NETWORK_NAME}")
string(APPEND vpn "\t\t\t<key>VPN</key>\n\t\t\t<dict>\n")
entry(vpn 4 AuthenticationMethod Password)
entry(vpn 4 ProviderBundleIdentifier "${extension}")
entry(vpn 4 ProviderDesignatedRequirement "${requirement}")
entry(vpn 4 ProviderType packet-tunnel)
entry(vpn 4 RemoteAddress "Tailscale Mesh")
string(APPEND vpn "\t\t\t</dict>\n")
entry(vpn 3 VPNSubType "${domain}")
entry(vpn 3 VPNType VPN)

set(top "")
entry(top 1 PayloadDescription
      "Sets Tailscale's coordination server to ${network}'s, and approves its system extension and VPN configuration.")
entry(top 1 PayloadDisplayName "Tailscale for ${network}")
entry(top 1 PayloadIdentifier "${ZEVADAZ_PACKAGE_IDENTIFIER}")
if(NOT ZEVADAZ_ORGANIZATION_NAME STREQUAL "")
  entry(top 1 PayloadOrganization "${ZEVADAZ_ORGANIZATION_NAME}")
endif()
entry(top 1 PayloadScope System)
entry(top 1 PayloadType Configuration)
payload_uuid(uuid profile)
entry(top 1 PayloadUUID "${uuid}")

file(WRITE "${PROFILE}" "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">
<plist version=\"1.0\">
<dict>
\t<key>PayloadContent</key>
\t<array>
\t\t<dict>
${client}\t\t</dict>
\t\t<dict>
${approval}\t\t</dict>
\t\t<dict>
${vpn}\t\t</dict>
\t</array>
${top}\t<key>PayloadVersion</key>
\t<integer>1</integer>
</dict>
</plist>
")
