#include "session.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "account_plan.h"
#include "accounts.h"
#include "causes.h"
#include "client.h"
#include "console.h"
#include "interruption.h"
#include "platform_darwin.h"
#include "process.h"
#include "record.h"
#include "settings.h"
#include "sleep.h"
#include "status_document.h"
#include "url.h"
#include "usable.h"
#include "way_back.h"

namespace zevadaz {

namespace {

constexpr int kPollLimit = 30;
constexpr int kPollIntervalSeconds = 1;
constexpr int kSettleSeconds = 5;
// How long each run of the client may take. "up" waits for the user's
// sign-in, which a closed browser or a refused account never finishes.
constexpr int kPollSeconds = 10;
constexpr int kStatusSeconds = 10;
constexpr int kUpSeconds = 15 * 60;
// How long `up` may go on after the watch before the wait is announced: a
// sign-in finished meanwhile needs no word.
constexpr int kAnnounceSeconds = 10;
// Signed in, a client that no relay server answers stays "Starting" for
// ever: it is ended once it has been so this long, not at its own limit.
constexpr int kNoRelaySeconds = 30;
// How often the client's state is read while "up" goes on after that.
constexpr int kUpReadSeconds = 5;

// What `up` writes, shown as it comes on lines of its own, never glued to
// the dots of the watch; its last words explain a failure.
struct UpOutput {
  bool dotsOpen = false;    // a line of dots is being written
  bool blankFirst = false;  // an empty line is due before the next one
  std::string lastWords;    // its last line that is not blank, trimmed

  // Ends the dots, or writes the empty line that is due, before a line.
  void startLine() {
    if (dotsOpen || blankFirst) writef("\n");
    dotsOpen = blankFirst = false;
  }
  void show(const std::string& words) {
    startLine();
    std::string line = plainText(words);
    writef("%s\n", line.c_str());
    size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos) lastWords = line.substr(start, line.find_last_not_of(" \t") - start + 1);
  }
  LineSink sink() {
    return [this](const std::string& line) { show(line); };
  }
};

// What the watch saw.
struct Watched {
  std::string link;        // the sign-in link, "" when none came
  std::string loginError;  // the client's login error in the last poll's document
};

// Where to sign in, and what to do if no browser opens.
void showSignInHints() {
  hintf("  %sA browser will open \u2014 sign in with your %s.%s", colorCyan(), signInAccount, colorReset());
  hintf("  If no browser opens, use the URL below.");
  writef("\n");
}

// Polls the client's status until it reports a sign-in link, at most
// kPollLimit times, or until `up` has ended; writes a dot per poll, and
// records each change of the client's login error. `quiet` (a session kept,
// with nothing to sign in to): no line and no dots, and the sign-in hints
// only if a link comes all the same.
Watched watchForSignInLink(const std::string& clientPath, RunningClient* up, UpOutput* out, bool quiet) {
  if (!quiet) {
    writef("%s[..] Waiting for auth URL%s", colorCyan(), colorReset());
    out->dotsOpen = true;
  }
  Watched watched;
  std::string recorded;
  for (int poll = 1; poll <= kPollLimit && watched.link.empty(); ++poll) {
    relayClientOutput(up, wizardMs(kPollIntervalSeconds), out->sink());
    // Nothing more will come: it signed in, or failed. Its own words, if
    // any, already end the line of dots.
    if (clientEnded(up)) {
      if (out->dotsOpen) writef(".");
      watched.loginError.clear();
      break;
    }
    if (!quiet) {
      writef(".");
      out->dotsOpen = true;
    }
    // The exit status does not matter: a document with a link counts, once
    // the poll has ended.
    Captured status = queryClient(clientPath, {"status", "--json"}, kPollSeconds);
    watched.loginError = status.timedOut ? "" : loginError(status.output);
    if (!watched.loginError.empty() && watched.loginError != recorded)
      recordf("client health: %s", addressesAsHosts(watched.loginError).c_str());
    recorded = watched.loginError;
    if (!status.timedOut) watched.link = signInLink(status.output);
  }
  if (out->dotsOpen) writef("\n");
  out->dotsOpen = false;
  if (quiet && !watched.link.empty()) {
    out->startLine();
    showSignInHints();
  }
  return watched;
}

// This organisation's account in use, on the server as the client writes
// it: a session is kept (a second run must not take down a working
// connection), and "up" is given that server, since the client compares the
// two as text and refuses to switch a running session to another text. One
// whose sign-in has ended is signed in again. `status` is its status
// document; `switched`: it was switched to from another account.
void keepOrSignInAgain(Run* run, const std::string& status, bool switched) {
  if (!hasSession(status)) {
    if (switched)
      infof("The %s network's account needs a new sign-in \u2014 continuing.", networkName);
    else
      infof("No active session \u2014 continuing.");
    return;
  }
  run->kept = true;
  // Named, so that one signed in with the wrong account can tell.
  std::string login = flattened(signedInAs(status).login);
  if (login.empty())
    okf("Already signed in to the %s network \u2014 keeping this session.", networkName);
  else
    okf("Already signed in to the %s network as %s \u2014 keeping this session.", networkName, login.c_str());
}

// The other account's name as the lines about it put it, between commas
// (", ann@gmail.com,"), or "" when it is not known.
std::string otherNamed(const Run& run) { return run.otherAccount.empty() ? "" : ", " + run.otherAccount + ","; }

// What one account at a time means, said before the sign-in and at the end.
constexpr char kOneAtATime[] = "Only one account is on at a time: the other is off while this one is on.";

// "This Mac's other Tailscale account, NAME, stays on it: " and what
// follows, then what that means.
void sayOtherStays(const Run& run, const std::string& then) {
  plainf("  This Mac's other Tailscale account%s stays on it: %s", otherNamed(run).c_str(), then.c_str());
  plainf("  %s", kOneAtATime);
}

// Switches from the account in use to this organisation's account beside
// it, `ours`, and confirms by the client's settings that it is; one that
// is not is switched back from. Whether it is now in use.
bool useOrganisationsAccount(Run* run, const AccountPlan& plan) {
  recordf("accounts: switching to %s, of the tailnet %s", plan.ours.id.c_str(), plan.ours.tailnet.c_str());
  armWayBack(run->clientPath, run->version, plan);
  switchAccount(run->clientPath, plan.ours.id);
  SessionServer now = sessionServer(run->clientPath);
  if (now.kind != SessionServer::Kind::kThis) {
    recordf("session: %s, switched back from", serverWords(now).c_str());
    recordf("accounts: %s is not this organisation's account, switching back to %s", plan.ours.id.c_str(),
            plan.otherSwitch.c_str());
    switchAccount(run->clientPath, plan.otherSwitch);
    return false;
  }
  recordf("session: with %s, this organisation's server, switched to", hostOf(now.server).c_str());
  run->loginServer = now.server;
  sayOtherStays(*run, std::string("the ") + networkName + " network's account is used.");
  Captured status = queryClient(run->clientPath, {"status", "--json"}, kPollSeconds);
  run->serviceStatus = status.timedOut ? "" : status.output;
  keepOrSignInAgain(run, run->serviceStatus, true);
  return true;
}

}  // namespace

SessionServer sessionServer(const std::string& clientPath) {
  Captured prefs = queryClient(clientPath, {"debug", "prefs"}, kPollSeconds);
  SessionServer found;
  std::string server;
  if (prefs.timedOut || prefs.error || !controlServer(prefs.output, &server)) {
    found.why = prefs.timedOut ? "no answer" : prefs.error ? prefs.error.message : "no settings document";
    return found;
  }
  found.server = server;
  found.kind = server.empty()                         ? SessionServer::Kind::kVendor
               : sameServer(server, loginServerURL) ? SessionServer::Kind::kThis
                                                     : SessionServer::Kind::kOther;
  return found;
}

AccountFacts readAccountFacts(const std::string& clientPath, const std::string& version, const std::string& status) {
  AccountFacts facts;
  facts.status = status;
  facts.accounts = readAccounts(clientPath, version);
  resolveInUse(&facts.accounts, signedInAs(status));
  // Its settings matter only where somebody is signed in.
  if (!nobodySignedIn(facts)) facts.server = sessionServer(clientPath);
  return facts;
}

void chooseAccount(Run* run) {
  if (run->justInstalled) return;
  infof("Checking for existing session...");
  run->plan = planAccounts(readAccountFacts(run->clientPath, run->version, run->serviceStatus));
  const AccountPlan& plan = run->plan;
  recordf("%s", plan.recorded.c_str());
  run->loginServer = plan.loginServer;
  run->otherKept = plan.other;
  run->otherAccount = plan.otherName;
  run->otherAccountId = plan.otherListed ? plan.otherSwitch : "";
  switch (plan.step) {
    case AccountPlan::Step::kUp:
      infof("No active session \u2014 continuing.");
      return;
    case AccountPlan::Step::kKeep:
    case AccountPlan::Step::kSignInAgain:
      keepOrSignInAgain(run, run->serviceStatus, false);
      return;
    case AccountPlan::Step::kSwitch:
      if (useOrganisationsAccount(run, plan)) return;
      break;
    case AccountPlan::Step::kAdd:
      break;
  }
  run->addAccount = true;
  if (!plan.other) {
    infof("No active session \u2014 continuing.");
    return;
  }
  recordf("accounts: this organisation's is added beside the one in use");
  sayOtherStays(*run, std::string("a ") + networkName + " network account is added.");
}

namespace {

// Waits for "up" until `deadline`, reading the client's state now and then:
// signed in, but held at "Starting" with no relay server answering for
// kNoRelaySeconds, it is ended then, and *stuck is the status that said so.
Ended waitForUp(const Run& run, RunningClient* up, std::chrono::steady_clock::time_point deadline,
                const LineSink& sink, std::string* stuck) {
  std::chrono::steady_clock::time_point startingSince{};
  bool starting = false;
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    auto next = std::min(now + std::chrono::milliseconds(wizardMs(kUpReadSeconds)), deadline);
    if (waitUntilEnded(up, next, sink) || std::chrono::steady_clock::now() >= deadline) break;
    std::string summary;  // a read of many: not recorded
    Captured status = queryClientFor(run.clientPath, {"status", "--json"}, wizardMs(kPollSeconds), &summary);
    now = std::chrono::steady_clock::now();
    if (status.timedOut || backendState(status.output) != "Starting") {
      starting = false;
      continue;
    }
    if (!starting) startingSince = now;
    starting = true;
    if (now - startingSince >= std::chrono::milliseconds(wizardMs(kNoRelaySeconds)) &&
        !noRelayWarning(connectionOf(status.output).health).empty()) {
      *stuck = status.output;
      recordf("up: signed in, but \"Starting\" for %d s with no relay server answering", kNoRelaySeconds);
      return waitClient(up, now, sink, "no relay server answering");
    }
  }
  return waitClient(up, deadline, sink);
}

// Brings the client up, or adds this organisation's account with "login",
// which signs in as "up" does but keeps every other account.
bool bringUp(Run* run) {
  writef("\n");
  infof("Connecting to %s network...", networkName);
  UpOutput upOutput;
  // A kept session has nothing to sign in to: an empty line only before
  // whatever comes next.
  if (run->kept) {
    upOutput.blankFirst = true;
  } else {
    writef("\n");
    showSignInHints();
  }

  RunningClient up;
  auto upDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wizardMs(kUpSeconds));
  // Its words (the sign-in link, an error) are relayed line by line, and kept in the record.
  std::vector<std::string> args = {"up", "--login-server", run->loginServer, "--reset"};
  if (run->addAccount) {
    args = {"login", "--login-server", run->loginServer, "--nickname", networkName};
    // It moves the client to a new, empty account at once.
    armWayBack(run->clientPath, run->version, run->plan);
  }
  if (Error err = startClient(run->clientPath, args, &up, true)) {
    errorf("Could not start tailscale: %s", err.c_str());
    return false;
  }
  Watched watched = watchForSignInLink(run->clientPath, &up, &upOutput, run->kept);

  // A client that cannot reach the server retries for ever, saying nothing
  // itself; its status said why.
  if (watched.link.empty() && !watched.loginError.empty() && !clientEnded(&up)) {
    (void)waitClient(&up, std::chrono::steady_clock::now(), upOutput.sink(), "the client's login error");
    writef("\n");
    errorf("Could not connect to the %s network: Tailscale cannot reach the %s network's server: %s", networkName,
           networkName, flattened(watched.loginError).c_str());
    if (namesUnsupportedVersion(watched.loginError)) {
      plainf("  This Mac's Tailscale is %s: ask IT which version the %s network needs.", run->version.c_str(),
             networkName);
      return false;
    }
    // Its login error may name what blocks it (Screen Time); macOS may say more.
    CauseFacts facts = askCauseFacts("", "", "", wizardMs(kStatusSeconds));
    facts.health = {watched.loginError};
    sayCauses(causesOf(facts, Moment::kNotOnline));
    return false;
  }
  if (!watched.link.empty()) openBrowser(watched.link);

  // A sign-in that takes a while is waited for in words, not in silence.
  auto announceAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(wizardMs(kAnnounceSeconds));
  if (!waitUntilEnded(&up, std::min(announceAt, upDeadline), upOutput.sink())) {
    upOutput.startLine();
    infof(watched.link.empty() ? "Waiting for Tailscale to connect (this window waits up to 15 minutes)..."
                               : "Waiting for you to finish signing in (this window waits up to 15 minutes)...");
  }
  std::string stuck;
  Ended upResult = waitForUp(*run, &up, upDeadline, upOutput.sink(), &stuck);
  if (!stuck.empty()) {
    writef("\n");
    errorf("Could not connect to the %s network: Tailscale is signed in, but none of the network's relay servers "
           "answers.",
           networkName);
    sayCauses(causesOf(askCauseFacts(run->clientPath, run->version, stuck, wizardMs(kStatusSeconds)),
                       Moment::kNotOnline));
    return false;
  }

  // A client that did not come up is not reported as connected.
  if (upResult.timedOut || upResult.error) {
    std::string why = upResult.timedOut ? (watched.link.empty() ? "the client did not connect within 15 minutes"
                                                                : "the sign-in did not finish within 15 minutes")
                      : upOutput.lastWords.empty() ? upResult.error.message
                                                   : upOutput.lastWords + " (" + upResult.error.message + ")";
    writef("\n");
    errorf("Could not connect to the %s network: %s", networkName, why.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool connect(Run* run) { return bringUp(run); }

void showClientStatus(const Run& run) {
  writef("\n");
  infof("Waiting for connection...");
  sleepSeconds(kSettleSeconds);
  writef("\n");
  // What it writes stays on screen, whatever happens to it.
  // Other people's devices are named in it: shown, not recorded.
  (void)runClient(run.clientPath, {"status"}, kStatusSeconds, false);
  writef("\n");
}

int showConnected(const Run& run) {
  disarmWayBack();
  // The client's warnings do not stop the run; the employee may need them.
  for (const std::string& warning : connectionOf(run.connectedStatus).health) {
    std::string shown = flattened(warning);
    recordf("health: %s", shown.c_str());
    plainf("  Tailscale warns: %s", shown.c_str());
  }
  // Which Mac, and which account: one signed in with the wrong account can tell.
  SignedInAs as = signedInAs(run.connectedStatus);
  std::string name = flattened(as.name), address = flattened(as.address), login = flattened(as.login);
  hintf("%s%s[OK] Connected to the %s network!%s", colorBold(), colorGreen(), networkName, colorReset());
  if (!name.empty() && !address.empty() && !login.empty())
    hintf("     This Mac is %s at %s, signed in as %s.", name.c_str(), address.c_str(), login.c_str());
  else if (!name.empty() && !address.empty())
    hintf("     This Mac is %s at %s.", name.c_str(), address.c_str());
  // The way back to the account that was in use.
  if (run.otherKept) {
    hintf("     Your other account%s is still on this Mac.", otherNamed(run).c_str());
    hintf("     %s", kOneAtATime);
    hintf("     To use it again, %s.", wayBackByHand(run.otherAccount, run.otherAccountId).c_str());
  }
  std::string ends = signInEndsLine(run.connectedStatus, static_cast<long long>(time(nullptr)));
  if (!ends.empty()) hintf("%s", ends.c_str());
  hintf("     Visit %s%s%s to get started.", colorCyan(), dashboardURL, colorReset());
  writef("\n");
  recordEnd(0, std::string("end: exit status 0, after \"[OK] Connected to the ") + networkName + " network!\"");
  pause();
  return 0;
}

}  // namespace zevadaz
