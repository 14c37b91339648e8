// What macOS itself says about the client: its network extension
// ("systemextensionsctl list") and the VPN configurations ("scutil --nc
// list"). Read once into values, which the causes are decided from.
#ifndef ZEVADAZ_MAC_STATE_H
#define ZEVADAZ_MAC_STATE_H

#include <string>
#include <vector>

namespace zevadaz {

// The client's network extension, by its state in brackets.
struct ExtensionState {
  enum class Kind { kNotRead, kNotListed, kEnabled, kDisabled, kWaitingForUser, kTerminated, kOther };
  Kind kind = Kind::kNotRead;
  std::string words;  // its state as listed ("activated disabled"), or why it was not read
};

// The extensions "systemextensionsctl list" lists: the client's (named
// io.tailscale.ipn..., or IPNExtension), an enabled one winning over others.
ExtensionState parseExtensions(const std::string& listing);

// The VPN configurations: whether the client's is there (allowed by the
// user), and which other VPNs are connected.
struct VpnConfigurations {
  bool read = false;
  std::string why;              // why not read
  bool clients = false;         // a configuration of the client's is listed
  bool clientsConnected = false;
  std::vector<std::string> otherConnected;  // the names of the other VPNs connected
};

// The lines of "scutil --nc list": "* (Connected) UUID VPN (ID) "NAME" [...]".
VpnConfigurations parseVpnConfigurations(const std::string& listing);

struct MacState {
  ExtensionState extension;
  VpnConfigurations vpn;
};

// Asks macOS for both, each for at most `limitMs`, and records what each said.
MacState readMacState(long limitMs);

}  // namespace zevadaz

#endif  // ZEVADAZ_MAC_STATE_H
