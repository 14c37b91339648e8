/*
 * Reads what macOS says about the client's network extension and about VPN configurations, by
 * running two system tools and parsing their listings. readMacState runs them one after the other
 * and records each outcome; a tool that fails leaves a reason in its part of the state and does
 * not stop the other. The two parsers work on plain text alone, share no state, and skip lines
 * they do not recognise.
 */
#include "mac_state.h"

#include <sstream>
#include <string>
#include <vector>

#include "platform_darwin.h"
#include "process.h"
#include "record.h"
#include "text.h"

namespace zevadaz {

namespace {

bool mentionsClient(const std::string& line) {
  return line.find("io.tailscale.ipn") != std::string::npos || line.find("IPNExtension") != std::string::npos;
}

// The order matters for states that match several tests: "terminated waiting to uninstall on
// reboot" is terminated, and "waiting for user" wins over whatever else the words say. Only
// "activated enabled" is matched whole.
ExtensionState::Kind kindOf(const std::string& state) {
  using Kind = ExtensionState::Kind;
  if (state == "activated enabled") return Kind::kEnabled;
  if (state.find("waiting for user") != std::string::npos) return Kind::kWaitingForUser;
  if (state.find("terminated") != std::string::npos || state.find("uninstall") != std::string::npos)
    return Kind::kTerminated;
  if (state.find("disabled") != std::string::npos) return Kind::kDisabled;
  return Kind::kOther;
}

// How much a state says against using the network, when several are listed.
int weight(ExtensionState::Kind kind) {
  using Kind = ExtensionState::Kind;
  // Enabled ranks highest, so one enabled entry outweighs leftovers of older copies; a kind not
  // named here, such as kNotListed, gets 0 and loses to every listed one.
  switch (kind) {
    case Kind::kEnabled: return 5;
    case Kind::kWaitingForUser: return 4;
    case Kind::kDisabled: return 3;
    case Kind::kTerminated: return 2;
    case Kind::kOther: return 1;
    default: return 0;
  }
}

}  // namespace

ExtensionState parseExtensions(const std::string& listing) {
  ExtensionState found;
  found.kind = ExtensionState::Kind::kNotListed;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    // Searches from the end, since the state is the last bracketed part of a line.
    size_t open = line.rfind('['), close = line.rfind(']');
    if (!mentionsClient(line) || open == std::string::npos || close == std::string::npos || close < open) continue;
    std::string words = trimmed(line.substr(open + 1, close - open - 1), " \t");
    ExtensionState::Kind kind = kindOf(words);
    // Strictly greater: among entries of equal weight the first listed stays.
    if (weight(kind) > weight(found.kind)) found = {kind, words};
  }
  return found;
}

VpnConfigurations parseVpnConfigurations(const std::string& listing) {
  VpnConfigurations vpn;
  // Set even for an empty listing, which tells "no configurations" from "could not be read".
  vpn.read = true;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    size_t open = line.find('('), close = line.find(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    // The state comes first, after the "*" of an enabled service.
    if (line.find_first_not_of(" \t*") != open) continue;
    // Compared whole, so "Disconnected" and "Connecting" do not count as connected.
    bool connected = line.substr(open + 1, close - open - 1) == "Connected";
    if (mentionsClient(line)) {
      vpn.clients = true;
      vpn.clientsConnected = vpn.clientsConnected || connected;
      // The client's own entries stop here and so never appear among the other connected VPNs.
      continue;
    }
    // The name is the first quoted text after the state: a connected line holding "Office" adds
    // Office. Without a closing quote the line adds nothing.
    size_t quote = line.find('"', close), end = quote == std::string::npos ? quote : line.find('"', quote + 1);
    if (connected && end != std::string::npos) vpn.otherConnected.push_back(line.substr(quote + 1, end - quote - 1));
  }
  return vpn;
}

// The limit applies to each of the two commands, so the whole call can take about twice limitMs.
MacState readMacState(long limitMs) {
  MacState state;
  Captured extensions = runCaptured(systemCommand("systemextensionsctl"), {"list"}, ErrorStream::kDiscard, limitMs);
  if (extensions.timedOut || extensions.error || !extensions.started) {
    state.extension.words = extensions.timedOut ? "no answer" : flattened(extensions.error.message);
    recordf("macOS: the network extension not read (%s)", state.extension.words.c_str());
  } else {
    state.extension = parseExtensions(extensions.output);
    if (state.extension.kind == ExtensionState::Kind::kNotListed)
      recordf("macOS: the network extension is not listed");
    else
      recordf("macOS: the network extension [%s]", flattened(state.extension.words).c_str());
  }
  Captured configurations = runCaptured(systemCommand("scutil"), {"--nc", "list"}, ErrorStream::kDiscard, limitMs);
  if (configurations.timedOut || configurations.error || !configurations.started) {
    state.vpn.why = configurations.timedOut ? "no answer" : flattened(configurations.error.message);
    recordf("macOS: the VPN configurations not read (%s)", state.vpn.why.c_str());
  } else {
    state.vpn = parseVpnConfigurations(configurations.output);
    std::string others;
    // Each name brings its own leading comma, giving '; another connected, "Office", "Lab"' in the
    // record.
    for (const std::string& name : state.vpn.otherConnected) others += ", \"" + flattened(name) + "\"";
    recordf("macOS: the VPN configurations: %s%s", !state.vpn.clients          ? "none of Tailscale's"
                                                  : state.vpn.clientsConnected ? "Tailscale's, connected"
                                                                               : "Tailscale's, not connected",
            others.empty() ? "" : ("; another connected" + others).c_str());
  }
  return state;
}

}  // namespace zevadaz
