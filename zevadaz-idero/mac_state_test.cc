/*
 * Feeds hand-written listings to parseExtensions and parseVpnConfigurations and compares the
 * values that come back, so no macOS command runs and the tests work on any system. Each test is a
 * table of listings with the expected result, walked by one loop that prints the listing when a
 * check fails.
 */
#include "mac_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevadaz {
namespace {

// A listing as systemextensionsctl writes it, with the client's extension in `states`.
std::string extensions(const std::vector<std::string>& states) {
  // The count is one more than `states` because another maker's enabled filter is listed every
  // time. An empty `states` therefore still holds an "[activated enabled]" row, which must come
  // out as kNotListed.
  std::string out = std::to_string(states.size() + 1) + " extension(s)\n--- com.apple.system_extension.network_extension\n"
                    "enabled\tactive\tteamID\tbundleID (version)\tname\t[state]\n"
                    "*\t*\tEQHXZ8M8AV\tcom.example.filter (2.0/2)\tOther Filter\t[activated enabled]\n";
  // The client's rows leave the two star columns empty whatever the state, so only the words in
  // brackets can tell the cases apart.
  for (const std::string& state : states)
    out += "\t\tW5364U7YZB\tio.tailscale.ipn.macsys.network-extension (1.82.5/1.82.5)\tTailscale Network Extension\t[" +
           state + "]\n";
  return out;
}

TEST(MacStateTest, TheClientsExtensionByItsState) {
  using Kind = ExtensionState::Kind;
  // Words that fit no known state give kOther and are kept as listed, as with "validating". Where
  // two rows are the client's, the terminated one comes first, so taking the first match would
  // fail.
  struct Case {
    std::string listing;
    Kind kind;
    std::string words;
  } cases[] = {
      {extensions({"activated enabled"}), Kind::kEnabled, "activated enabled"},
      {extensions({"activated disabled"}), Kind::kDisabled, "activated disabled"},
      {extensions({"activated waiting for user"}), Kind::kWaitingForUser, "activated waiting for user"},
      {extensions({"terminated waiting to uninstall on reboot"}), Kind::kTerminated,
       "terminated waiting to uninstall on reboot"},
      {extensions({"validating"}), Kind::kOther, "validating"},
      // An old copy on its way out beside the one in use.
      {extensions({"terminated waiting to uninstall on reboot", "activated enabled"}), Kind::kEnabled,
       "activated enabled"},
      {extensions({}), Kind::kNotListed, ""},
      {"0 extension(s)\n", Kind::kNotListed, ""},
      {"*\t*\tW5364U7YZB\tIPNExtension\t[activated disabled]\n", Kind::kDisabled, "activated disabled"},
  };
  for (const Case& c : cases) {
    ExtensionState state = parseExtensions(c.listing);
    EXPECT_EQ(state.kind, c.kind) << c.listing;
    EXPECT_EQ(state.words, c.words) << c.listing;
  }
}

TEST(MacStateTest, TheVpnConfigurations) {
  // The heading has a star and parentheses of its own. Listed alone, it must not count as a
  // configuration.
  const std::string head = "Available network connection services in the current set (*=enabled):\n";
  const std::string ours = "* (Connected)      B1F5A2C4-1D2E-4F60-9A7B-3C8D9E0F1A2B VPN (io.tailscale.ipn.macsys) "
                           "\"Tailscale\"                [VPN:io.tailscale.ipn.macsys]\n";
  // Differs from `ours` in its state only: `clients` stays true while `clientsConnected` turns
  // false.
  const std::string oursOff = "* (Disconnected)   B1F5A2C4-1D2E-4F60-9A7B-3C8D9E0F1A2B VPN (io.tailscale.ipn.macsys) "
                              "\"Tailscale\"                [VPN:io.tailscale.ipn.macsys]\n";
  const std::string corp = "* (Connected)      7E1C0D9A-2B3C-4D5E-8F90-A1B2C3D4E5F6 VPN (com.cisco.anyconnect) "
                           "\"Corp VPN\"                 [VPN:com.cisco.anyconnect]\n";
  // Has no star, no ID in parentheses after its type, and parentheses inside its quoted name.
  // Being disconnected, it must not appear among the others.
  const std::string idle = "  (Disconnected)   0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9 IPSec \"Home (L2TP)\"  [IPSec]\n";
  struct Case {
    std::string listing;
    bool clients, connected;
    // Compared as a whole list: with `ours` and `corp` both connected it is {"Corp VPN"}, without
    // the quotes and without the client's own name.
    std::vector<std::string> others;
  } cases[] = {
      {head + ours, true, true, {}},
      {head + oursOff + idle, true, false, {}},
      {head + idle, false, false, {}},
      {head, false, false, {}},
      {head + ours + corp, true, true, {"Corp VPN"}},
      {head + corp + idle, false, false, {"Corp VPN"}},
  };
  for (const Case& c : cases) {
    VpnConfigurations vpn = parseVpnConfigurations(c.listing);
    // A listing with no configurations is still an answer, so `read` is true even for the heading
    // alone.
    EXPECT_TRUE(vpn.read);
    EXPECT_EQ(vpn.clients, c.clients) << c.listing;
    EXPECT_EQ(vpn.clientsConnected, c.connected) << c.listing;
    EXPECT_EQ(vpn.otherConnected, c.others) << c.listing;
  }
}

}  // namespace
}  // namespace zevadaz
