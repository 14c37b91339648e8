/*
 * Works out why the connection fails, or may fail, and says it with what to do about it.
 * readCauseFacts gathers the facts from the client's status, macOS and the management profile;
 * causesOf turns them into sentences without asking anything itself; sayCauses prints and records
 * them. The moment of the run decides which facts are worth a mention, with kCheck taking in the
 * most. Texts that come from outside are flattened before they go into a sentence or the record.
 */
#include "causes.h"

#include <string>
#include <vector>

#include "console.h"
#include "platform_darwin.h"
#include "process.h"
#include "record.h"
#include "settings.h"
#include "status_document.h"
#include "text.h"
#include "wait_shown.h"

namespace zevadaz {

namespace {

// The first of the client's warnings (`health`) that holds `part`, or "".
std::string firstWith(const std::vector<std::string>& health, const char* part) {
  // The match is exact, letter case included, and the whole sentence is returned, not just the
  // part.
  for (const std::string& sentence : health)
    if (sentence.find(part) != std::string::npos) return sentence;
  return "";
}

// What the client's warning says when no relay server answers.
constexpr char kNoRelay[] = "could not connect to any relay server";

// Where in System Settings the client's network extension is turned on.
std::string extensionPlace(int major) {
  // From macOS 15 on the newer place is named, for 12 to 14 the older one. Below that, as when the
  // version is not known and comes as 0, both are given with the versions they belong to.
  const char* newer = "System Settings \u2192 General \u2192 Login Items & Extensions \u2192 Network Extensions";
  const char* older = "System Settings \u2192 Privacy & Security";
  if (major >= 15) return newer;
  if (major >= 12) return older;
  return std::string(newer) + " (macOS 15 and later) or " + older + " (macOS 14 and earlier)";
}

// Names are compared in any letter case and the first match wins. The pointer leads into
// facts.policies and lasts no longer than `facts`.
const Policy* policy(const CauseFacts& facts, const char* name) {
  for (const Policy& p : facts.policies)
    if (lowered(p.name) == lowered(name)) return &p;
  return nullptr;
}

}  // namespace

// Causes come out in the order of the checks below, and several can hold at once: macOS first,
// then other VPNs, the client's warnings and the profile's policies.
std::vector<Cause> causesOf(const CauseFacts& facts, Moment moment) {
  using Kind = ExtensionState::Kind;
  std::vector<Cause> causes;
  const std::string network = std::string("the ") + networkName + " network";
  bool notStarted = moment == Moment::kNotStarted, offline = moment == Moment::kNotOnline,
       silent = moment == Moment::kInternalSilent, check = moment == Moment::kCheck;
  auto add = [&causes](std::string what, std::string todo, std::string recorded) {
    causes.push_back({std::move(what), std::move(todo), std::move(recorded)});
  };

  // macOS's own: the network extension, the VPN configurations.
  const ExtensionState& extension = facts.mac.extension;
  // At most one of the three extension causes is given, since the state has one kind. Other kinds
  // add nothing here.
  if (notStarted || offline || check) {
    std::string place = extensionPlace(facts.macosMajor);
    std::string recorded = "the network extension [" + flattened(extension.words) + "]";
    if (extension.kind == Kind::kDisabled)
      add("Tailscale's network extension is turned off on this Mac.",
          "Turn it on in " + place + ", then run this again.", recorded);
    else if (extension.kind == Kind::kWaitingForUser)
      add("macOS is waiting for you to allow Tailscale's network extension.",
          "Allow it in " + place + ", then run this again.", recorded);
    else if (extension.kind == Kind::kTerminated)
      add("Tailscale's network extension has ended and is removed when this Mac restarts.",
          "Restart this Mac, open Tailscale, then run this again.", recorded);
    // Without its extension set up, the client has never asked for one.
    bool setUp = extension.kind != Kind::kNotRead && extension.kind != Kind::kNotListed;
    // Said only when the VPN configurations were really read: a failed reading is no proof that
    // Tailscale's is missing. A disabled extension counts as set up, so this cause can follow the
    // one about turning it on.
    if (setUp && facts.mac.vpn.read && !facts.mac.vpn.clients)
      add("macOS has not been allowed to add Tailscale's VPN configuration.",
          "Open Tailscale, click Allow when macOS asks to add VPN configurations, then run this again.",
          "no VPN configuration of Tailscale's");
  }
  // One cause for each VPN, so that each can be named and disconnected.
  if (offline || silent || check)
    for (const std::string& name : facts.mac.vpn.otherConnected)
      add("Another VPN is connected: " + flattened(name) + ".",
          "Disconnect it while you use " + network + ", then run this again.",
          "another VPN connected: \"" + flattened(name) + "\"");

  // The client's own warnings.
  auto warned = [&](const char* part, const std::string& what, const std::string& todo) {
    // Several warnings with the same part give one cause, with the first one's words in the
    // record.
    std::string words = firstWith(facts.health, part);
    // Its words as the record keeps the client's: an address as its host.
    if (!words.empty()) add(what, todo, "the client warns: " + addressesAsHosts(flattened(words)));
  };
  // The parts below are pieces of the client's own English sentences. If the client words a
  // warning differently, its cause is silently left out, so these texts must follow the client's.
  if (offline || check) {
    warned(kNoRelay, "Tailscale cannot reach any of " + network + "'s relay servers.",
           "Ask your IT team to let this Mac reach them from this network.");
    warned("requires you to log in using your web browser", "This network asks you to sign in in a web browser.",
           "Open any web page, sign in there, then run this again.");
    warned("may be blocking Tailscale traffic", "Equipment on this network blocks Tailscale's connections.",
           "Connect to another network, or ask your IT team to let Tailscale through.");
    warned("likely intercepted connection", "Equipment on this network intercepts Tailscale's encrypted connections.",
           "Connect to another network, or ask your IT team to let Tailscale through.");
    warned("Screen Time", "Screen Time blocks Tailscale on this Mac.",
           "In System Settings \u2192 Screen Time \u2192 Content & Privacy, allow unrestricted web content (or ask "
           "whoever set Screen Time), then run this again.");
    warned("Unable to connect to the Tailscale coordination server to synchronize", "Tailscale has lost contact with " + network +
           "'s server.", "Ask your IT team: its server cannot be reached from this network.");
  }
  // Outside the condition above: this one is told at every moment, also when the client has not
  // started.
  warned("State store failed to initialize", "Tailscale cannot read its own saved state.",
         "Quit Tailscale in its menu, open it again, then run this again; if it stays, ask your IT team.");

  // The management profile's policies that undo what the run sets.
  auto managed = [&](const Policy& p, const std::string& what, bool showValue) {
    // With showValue, UseTailscaleSubnets set to "never" is shown as "UseTailscaleSubnets: never"
    // and recorded as "policy UseTailscaleSubnets never". Without it the value goes into neither
    // text, and the record only says "set".
    std::string name = flattened(p.name), value = flattened(p.value);
    std::string shown = name, recorded = "policy " + name;
    // (Appended, not added up: GCC 12 at -O3 takes the sum for an overlapping copy.)
    shown.append(showValue ? ": " : "").append(showValue ? value : "");
    recorded.append(" ").append(showValue ? value : "set");
    add("This Mac's management profile " + what + " (" + shown + ").",
        "Ask your IT team to change the profile's " + name + ".", recorded);
  };
  const Policy* subnets = policy(facts, "UseTailscaleSubnets");
  // Only "never", in any letter case, turns the routes off for good; other values are no cause.
  if ((silent || check) && subnets && lowered(subnets->value) == "never")
    managed(*subnets, "turns " + network + "'s routes off", true);
  const Policy* dns = policy(facts, "UseTailscaleDNSSettings");
  if ((silent || check) && dns && lowered(dns->value) == "never")
    managed(*dns, "turns " + network + "'s name servers off", true);
  const Policy* exitNode = policy(facts, "ExitNodeID");
  // Any value counts here, since naming a device is enough to send the traffic through it. Unlike
  // the two above it is also told when the client is not online.
  if ((offline || silent || check) && exitNode && !exitNode->value.empty())
    managed(*exitNode, "sends all of this Mac's traffic through one device, which may be offline", true);
  const Policy* hostname = policy(facts, "Hostname");
  // Told only by the check: a fixed name does not explain a failed connection.
  if (check && hostname && !hostname->value.empty()) managed(*hostname, "sets this Mac's name in the network", true);
  // A key: never shown.
  const Policy* authKey = policy(facts, "AuthKey");
  // A key that could not be read still shows that the profile sets one, so either a value or an
  // error is enough.
  if (check && authKey && !(authKey->value.empty() && authKey->error.empty()))
    managed(*authKey, "signs this Mac in with a key, not with an employee's account", false);
  // Runs at every moment and over all policies, also those named above, so one policy can give two
  // causes.
  for (const Policy& p : facts.policies)
    if (!p.error.empty())
      add("This Mac's management profile sets " + flattened(p.name) + " in a way Tailscale cannot read (" +
              flattened(p.error) + ").",
          "Ask your IT team to correct the profile's " + flattened(p.name) + ".",
          "policy " + flattened(p.name) + ": " + flattened(p.error));
  return causes;
}

CauseFacts readCauseFacts(const std::string& status, const ManagedServer& managed, long limitMs) {
  // The status was read by the caller; `limitMs` bounds only what macOS is asked here.
  // policiesRead is kept beside the list because an empty list can mean no policies or none read.
  CauseFacts facts;
  facts.health = connectionOf(status).health;
  facts.mac = readMacState(limitMs);
  facts.macosMajor = macosMajorVersion();
  facts.policiesRead = managed.read;
  facts.policies = managed.policies;
  return facts;
}

CauseFacts askCauseFacts(const std::string& clientPath, const std::string& version, const std::string& status,
                         long limitMs) {
  // Not in silence, when macOS or the client take their time.
  WaitShown wait("Asking macOS and Tailscale what stands in the way");
  // Holds a reference to `wait`, so it is declared after it and is destroyed first.
  TickWhileCaptured ticking([&wait] { wait.tick(); });
  // Without a client path there is nobody to ask for the policies: an empty ManagedServer stands
  // for them, and macOS is still asked.
  CauseFacts facts =
      readCauseFacts(status, clientPath.empty() ? ManagedServer() : readManagedServer(clientPath, version), limitMs);
  // Ended before the return, so the waiting line is finished when the caller prints the causes.
  wait.end();
  return facts;
}

// Looks for the same words as causesOf does, so both agree on which warning means that no relay
// answers.
std::string noRelayWarning(const std::vector<std::string>& health) { return firstWith(health, kNoRelay); }

// True when at least one cause was told; on false nothing was printed, and the caller can say
// something of its own.
bool sayCauses(const std::vector<Cause>& causes) {
  for (const Cause& cause : causes) {
    recordf("cause: %s", cause.recorded.c_str());
    plainf("  %s %s", cause.what.c_str(), cause.todo.c_str());
  }
  return !causes.empty();
}

}  // namespace zevadaz
