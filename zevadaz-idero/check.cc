#include "check.h"

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "account_plan.h"
#include "accounts.h"
#include "causes.h"
#include "client.h"
#include "client_setup.h"
#include "console.h"
#include "http.h"
#include "internet.h"
#include "interruption.h"
#include "platform_darwin.h"
#include "policy.h"
#include "process.h"
#include "record.h"
#include "run_frame.h"
#include "screen_fit.h"
#include "session.h"
#include "sleep.h"
#include "settings.h"
#include "status_document.h"
#include "system_proxy.h"
#include "text.h"
#include "url.h"
#include "usable.h"
#include "wait_shown.h"

namespace zevadaz {

namespace {

// The capability version of a recent client (1.80), which the key is asked
// for: a server whose floor is above it says so, and still counts.
constexpr int kCapabilityVersion = 130;
// How long each question to the client may take.
constexpr int kQuerySeconds = 10;

// The wait shown while Tailscale is asked, ended before the internal
// address's own.
WaitShown*& clientWait() {
  static WaitShown* wait = nullptr;
  return wait;
}

// When the check's one bound is up.
std::chrono::steady_clock::time_point& checkEnds() {
  static std::chrono::steady_clock::time_point ends;
  return ends;
}

// What to do when the check's bound was up before `what` was asked.
std::string timeWasUp(const std::string& what) {
  return "The check's " + std::to_string(kCheckLimitSeconds) + " seconds were up before " + what +
         " was asked: check again.";
}

// What the check found wrong: a line each, of what to do.
using Problems = std::vector<std::string>;

// Each request as it was asked: the earlier ones and their answers, then the last.
void recordCheck(const char* what, const ServerCheck& check) {
  bool get = check.ask == ServerCheck::Ask::kBody || check.firstByte;
  std::string last = check.usedFallback ? check.fallback : check.url;
  std::string tunnel =
      check.report.connectStatus != 0 ? ", CONNECT answered " + std::to_string(check.report.connectStatus) : "";
  std::string answer = check.error ? check.error.message : "HTTP " + std::to_string(check.report.status);
  recordf("check: %s, %s%s %s%s%s: %s, at %s in %.3f s", what, check.asked.c_str(), get ? "GET" : "HEAD",
          redactedUrl(last).c_str(), check.firstByte ? " (its first byte)" : "", tunnel.c_str(), answer.c_str(),
          check.report.finalUrl.empty() ? "-" : redactedUrl(check.report.finalUrl).c_str(), check.seconds);
}

// Adds `todo` to the problems, once.
void addProblem(Problems* problems, const std::string& todo) {
  if (std::find(problems->begin(), problems->end(), todo) == problems->end()) problems->push_back(todo);
}

// The address of the proxy a request went through, "HOST:PORT", when its
// answer to CONNECT says it was asked: the Mac's settings', or the one in
// the environment.
std::string proxyAsked(const SystemProxy& proxy, const ServerCheck& check) {
  return proxyUsed(proxy, check.report.systemProxy);
}

// Whether a request to `host` went through a proxy: the Mac's settings', or
// the environment's unless NO_PROXY names the host.
bool viaProxy(const ServerCheck& check, const std::string& host) {
  if (check.report.systemProxy) return true;
  if (environmentProxyName().empty()) return false;
  SystemProxy environment;  // no exceptions of the Mac's: NO_PROXY alone
  environment.kind = SystemProxy::Kind::kExplicit;
  return !goesDirect(environment, host, environmentNoProxy());
}

// What to do about a request that got no answer, by why.
std::string whatToDo(const std::string& host, const ServerCheck& check, const SystemProxy& proxy) {
  if (check.report.connectStatus == 407)
    return "Set HTTPS_PROXY=http://NAME:PASSWORD@" + proxyAsked(proxy, check) + " with your name and password, then "
           "run this again.";
  if (check.report.connectStatus >= 400)
    return "Ask IT: the proxy " + proxyAsked(proxy, check) + " does not let this Mac reach " + host + ".";
  // The proxy never finished its CONNECT: it is the one that does not answer.
  if (check.report.connectStatus == 0 && viaProxy(check, host)) {
    if (check.why == ServerCheck::Unanswered::kTimedOut)
      return "Ask IT: the proxy " + proxyAsked(proxy, check) + " gives no answer for " + host + ".";
    return "Ask IT: " + host + " cannot be reached through the proxy " + proxyAsked(proxy, check) + ".";
  }
  std::string sentTo = hostOf(check.report.finalUrl);
  switch (check.why) {
    case ServerCheck::Unanswered::kNoSuchHost:
      // A redirect's target is the host that cannot be found.
      if (!sentTo.empty() && sentTo != host)
        return "Ask IT: " + sentTo + ", where " + host + " sends this Mac, cannot be found from this network.";
      return "Ask IT: the address built in may be wrong (" + host + " cannot be found).";
    case ServerCheck::Unanswered::kNotHttps:
      return "Ask IT: " + host + " redirects to an address that is not https; the server is misconfigured.";
    case ServerCheck::Unanswered::kTimedOut:
      return "Ask IT: " + host + " cannot be reached from this network (it may be blocked, or only in the office).";
    case ServerCheck::Unanswered::kOther:
      break;
  }
  return "Ask IT: " + host + " cannot be reached from this network.";
}

// A server that gave no answer (`what` at `where`, whose host is `host`):
// its line, with the cause and the proxy, and what to do about it. Without
// the internet, what to do is the internet's.
void sayUnanswered(const std::string& what, const std::string& host, const ServerCheck& check,
                   const SystemProxy& proxy, bool online, Problems* problems) {
  // The host is named in what to do.
  // (A redirect's target that cannot be found is named in the error.)
  std::string sentTo = hostOf(check.report.finalUrl);
  bool unknown = check.why == ServerCheck::Unanswered::kNoSuchHost && (sentTo.empty() || sentTo == host);
  errorf("%s does not answer: %s.", what.c_str(), unknown ? "its name cannot be found" : check.error.c_str());
  if (online) addProblem(problems, whatToDo(host, check, proxy));
}

// What to do when the internet does not answer: the proxy's name and
// password, the guest network's page, or the connection.
std::string internetToDo(const ServerCheck& internet, const SystemProxy& proxy) {
  std::string host = hostOf(internet.url);
  if (internet.report.connectStatus == 407 || (internet.report.connectStatus == 0 && viaProxy(internet, host)))
    return whatToDo(host, internet, proxy);
  if (internet.report.certificateRejected)
    return "If this Wi-Fi asks you to sign in or accept its terms, open any web page first, then run this again.";
  return "Check this Mac's network connection, then run this again.";
}

// The four servers, asked at once: the internet (the run's probe), the
// package, the organisation's coordination server, its dashboard. Whether
// that server answered as a coordination server.
bool checkServersAnswer(Problems* problems) {
  SystemProxy proxy = useMacProxy();
  std::vector<ServerCheck> checks(4);
  ServerCheck& internet = checks[0];
  ServerCheck& package = checks[1];
  ServerCheck& server = checks[2];
  ServerCheck& dashboard = checks[3];
  internet.url = packageServerURL;
  package.ask = ServerCheck::Ask::kPackage;
  package.url = latestPackageURL;
  package.fallback = fallbackPackageURL;
  server.ask = ServerCheck::Ask::kBody;
  server.url = keyAddress(loginServerURL);
  dashboard.url = dashboardURL;
  WaitShown wait("Waiting for the servers to answer");
  checkServers(&checks, [&wait] { wait.tick(); });
  wait.end();
  recordCheck("internet", internet);
  recordCheck("package", package);
  recordCheck("coordination server", server);
  recordCheck("dashboard", dashboard);

  bool online = !internet.error;
  if (online) {
    okf("Internet connection OK.");
  } else {
    // What to do is in the list below, the screen's last words.
    errorf("No internet connection: %s.", internet.error.c_str());
    addProblem(problems, internetToDo(internet, proxy));
  }

  std::string packageHost = hostOf(package.report.finalUrl.empty() ? package.url : package.report.finalUrl);
  if (package.error) {
    sayUnanswered("The package server " + hostOf(package.url), hostOf(package.url), package, proxy, online, problems);
  } else if (package.report.status != 200 && !(package.firstByte && package.report.status == 206)) {
    // The download takes a 200 only (redirects followed): a 204, or a
    // redirect that leads nowhere, gives no package. The address is in the record.
    errorf("The package server %s %s no Tailscale package (HTTP %ld).", packageHost.c_str(),
           package.report.status >= 400 ? "has" : "gives", package.report.status);
    addProblem(problems, "Ask IT: the package's address built into this program may be wrong.");
  } else {
    okf("The Tailscale package can be downloaded from %s.", packageHost.c_str());
  }

  bool ownServerAnswers = false;
  if (server.error) {
    sayUnanswered(std::string("The ") + networkName + " network's server", hostOf(loginServerURL), server, proxy,
                  online, problems);
  } else if (!answersAsCoordinationServer(server.report.status, server.body)) {
    errorf("%s is not a coordination server (HTTP %ld).", loginServerURL, server.report.status);
    addProblem(problems, std::string("Ask IT: the ") + networkName + " network's server address built in may be wrong.");
  } else {
    ownServerAnswers = true;
    okf("The %s network's server answers at %s.", networkName, loginServerURL);
  }

  // A sign-in page (a redirect, 401, 403) is an answer; no such page, or a
  // failing server, is none.
  long shown = dashboard.report.status;
  if (dashboard.error) {
    sayUnanswered("The dashboard", hostOf(dashboardURL), dashboard, proxy, online, problems);
  } else if (shown == 404 || shown == 410) {
    errorf("The dashboard has no such page (HTTP %ld).", shown);
    addProblem(problems, "Ask IT: the dashboard's address built into this program may be wrong.");
  } else if (shown >= 500) {
    errorf("The dashboard answers with a server error (HTTP %ld).", shown);
    addProblem(problems, "Ask IT: the dashboard at " + hostOf(dashboardURL) + " answers with a server error.");
  } else {
    okf("The dashboard answers at %s.", dashboardURL);
  }
  return ownServerAnswers;
}

// Whether a query shows the client cannot run at all: it could not start,
// gave no answer, or its shell found nothing to run (126, 127), or a signal ended it.
bool cannotRun(const Captured& query) {
  const std::string& why = query.error.message;
  return !query.started || query.timedOut || why == "exit status 126" || why == "exit status 127" ||
         why.rfind("signal: ", 0) == 0;
}

// Skips leading blanks and line ends, then cuts at the next line end: "\n1.80.2\nmore" gives
// "1.80.2". Without a later line end the length is huge and substr stops at the end of the text.
// Blank text gives an empty string.
std::string firstLineOf(const std::string& text) {
  size_t start = text.find_first_not_of("\r\n \t");
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_first_of("\r\n", start) - start);
}

// The client's version against the floor, as the run would judge it.
void checkVersion(const std::string& found, const std::string& clientPath, const Version& version,
                  Problems* problems) {
  if (!version.known) {
    recordf("client: version unknown");
    okf("Tailscale found at %s (its version unknown).", found.c_str());
    return;
  }
  const char* v = version.text.c_str();
  Version floor = parseVersion(minimumClientVersion);
  if (*minimumClientVersion == '\0' || !olderThan(version, floor)) {
    okf("Tailscale %s found at %s.", v, found.c_str());
    return;
  }
  const char* f = floor.text.c_str();
  switch (clientOrigin(clientPath)) {
    case ClientOrigin::kVendorPackage:
      errorf("Tailscale %s is older than the %s network accepts (%s).", v, networkName, f);
      addProblem(problems, "Run zevadaz-idero without --check: it updates Tailscale.");
      return;
    case ClientOrigin::kAppStore:
      errorf("Tailscale %s is older than the %s network accepts (%s).", v, networkName, f);
      addProblem(problems, "Update Tailscale in the App Store, then run this again.");
      return;
    case ClientOrigin::kOther:
      errorf("Tailscale %s is older than the %s network accepts (%s).", v, networkName, f);
      addProblem(problems, fromHomebrew(clientPath) ? "Update Tailscale with brew upgrade tailscale, then run this again."
                                                    : "Update the Tailscale at " + found +
                                                          " the way it was installed, then run this again.");
      return;
  }
}

// The accounts on this Mac, when there is more than one: which is in use
// (this organisation's, by `inUseIsOurs`), and which is this organisation's.
void listAccounts(const Accounts& accounts, bool inUseIsOurs) {
  if (accounts.list.size() < 2) return;
  const Account* ours = accounts.organisations();
  std::string listed;
  for (const Account& a : accounts.list) {
    std::string name = a.name.empty() ? "one nobody signed in to" : a.name;
    bool isOurs = a.inUse ? inUseIsOurs : &a == ours;
    std::string notes = a.inUse && isOurs ? " (in use, the " + std::string(networkName) + " network's)"
                        : a.inUse         ? " (in use)"
                        : isOurs          ? " (the " + std::string(networkName) + " network's)"
                                          : "";
    listed += (listed.empty() ? "" : ", ") + name + notes;
  }
  okf("Tailscale accounts on this Mac: %s.", listed.c_str());
}

// A session with this organisation's server, by its status document:
// online, until when, and, when it runs, IT's internal address through it.
void checkConnection(const std::string& status, bool ownServerAnswers, Problems* problems) {
  Connection connection = connectionOf(status);
  if (connection.online == Connection::Online::kNo) {
    std::string why = healthWords(status);
    recordf("online: the client says this Mac is offline (%s)", why.c_str());
    errorf("Tailscale is signed in, but this Mac is not online in the %s network: %s", networkName, why.c_str());
    // One next step for one cause: a server that does not answer has its
    // own, and so has a warning the causes name.
    CauseFacts warned;
    warned.health = connection.health;
    if (ownServerAnswers && causesOf(warned, Moment::kNotOnline).empty())
      addProblem(problems, std::string("Ask IT: the ") + networkName +
                               " network's server or its relays cannot be reached from this network.");
  }
  std::string ends = trimmed(signInEndsLine(status, static_cast<long long>(time(nullptr))));
  if (!ends.empty()) okf("%s", ends.c_str());
  if (internalURL[0] == '\0' || backendState(status) != "Running" || connection.online == Connection::Online::kNo)
    return;
  long left = msUntil(checkEnds());
  if (left <= 0) {
    recordf("internal address: not asked, the check's time was up");
    addProblem(problems, timeWasUp(hostOf(internalURL)));
    return;
  }
  if (clientWait()) clientWait()->end();
  if (!askInternalAddress(left)) return;
  addProblem(problems, "Ask IT: this Mac is not given the " + std::string(networkName) + " network's routes to " +
                           hostOf(internalURL) + ", or the network's access rules do not let it through.");
}

// The client's session, by its service's status document, and its
// accounts. When the coordination server built in did not answer as one
// (`ownServerAnswers`), a session with another server may well be with the
// right one. Nothing is switched, signed in or out.
void checkSession(const std::string& clientPath, const std::string& status, const std::string& version,
                  bool ownServerAnswers, Problems* problems) {
  // The run's own plan, said: the two cannot disagree.
  AccountFacts facts = readAccountFacts(clientPath, version, status);
  AccountPlan plan = planAccounts(facts);
  const Accounts& accounts = facts.accounts;
  const Account* inUse = accounts.inUse();
  if (plan.step == AccountPlan::Step::kUp || (plan.step == AccountPlan::Step::kAdd && !plan.other)) {
    recordf("session: none (%s)", backendState(status).c_str());
    okf("Tailscale is not signed in: the run signs in through the browser.");
    listAccounts(accounts, false);
    return;
  }
  SignedInAs as = signedInAs(status);
  std::string login = flattened(as.login), address = flattened(as.address);
  if (login.empty() && inUse != nullptr) login = inUse->name;
  std::string who = (login.empty() ? "" : " as " + login) + (address.empty() ? "" : " (" + address + ")");
  const SessionServer& session = facts.server;
  if (plan.step == AccountPlan::Step::kKeep || plan.step == AccountPlan::Step::kSignInAgain) {
    if (session.kind == SessionServer::Kind::kThis)
      recordf("session: with %s, this organisation's server", hostOf(session.server).c_str());
    else
      recordf("%s", plan.recorded.c_str());
    if (plan.step == AccountPlan::Step::kKeep) {
      okf("Signed in to the %s network%s.", networkName, who.c_str());
      checkConnection(status, ownServerAnswers, problems);
    } else
      okf("The %s network's account%s needs a new sign-in: the run signs in through the browser.", networkName,
          login.empty() ? "" : (" (" + login + ")").c_str());
    listAccounts(accounts, true);
    return;
  }
  std::string where = session.kind == SessionServer::Kind::kVendor ? "Tailscale's own network"
                      : session.kind != SessionServer::Kind::kOther ? "a network that cannot be read"
                      : ownServerAnswers ? "another network (" + hostOf(session.server) + ")"
                                         : "the server " + hostOf(session.server);
  std::string recorded = session.kind == SessionServer::Kind::kUnknown  ? "its server is not known (" + session.why + ")"
                         : session.kind == SessionServer::Kind::kVendor ? "with the vendor's own server"
                                                                        : "with " + hostOf(session.server);
  recordf("session: %s", recorded.c_str());
  bool switches = plan.step == AccountPlan::Step::kSwitch;
  okf("Signed in to %s%s: the run leaves it as it is and %s the %s network's account beside it.", where.c_str(),
      login.empty() ? "" : (" as " + login).c_str(), switches ? "uses" : "adds", networkName);
  listAccounts(accounts, false);
}

// The coordination server a management profile sets, when one does: the
// run stops at another server's. The policies, as read.
ManagedServer checkManagedPolicy(const std::string& clientPath, const std::string& version, Problems* problems) {
  ManagedServer managed = readManagedServer(clientPath, version);
  if (managed.setting.empty()) return managed;
  if (!sendsElsewhere(managed)) {
    okf("This Mac's management profile sets the %s network's server.", networkName);
    return managed;
  }
  addProblem(problems, "Ask IT: change the management profile's " + managed.setting + " to " + loginServerURL +
                           "; until then the run stops before signing in.");
  return managed;
}

// What else stands in the way, as the run would name it: macOS's answers
// on the client's extension and the VPN configurations, the client's
// warnings (`status`), the policies in force (`managed`).
void checkCauses(const std::string& status, const ManagedServer& managed, Problems* problems) {
  long left = std::min<long>(msUntil(checkEnds()), wizardMs(kQuerySeconds));
  if (left <= 0) {
    recordf("macOS: not asked, the check's time was up");
    return;
  }
  for (const Cause& cause : causesOf(readCauseFacts(status, managed, left), Moment::kCheck)) {
    recordf("cause: %s", cause.recorded.c_str());
    errorf("%s", cause.what.c_str());
    addProblem(problems, cause.todo);
  }
}

// Where the client is, its version, its service and its session: read, never started.
void checkClient(bool ownServerAnswers, Problems* problems) {
  PathResult found = findTailscale();
  if (found.error.failed) {
    recordf("client: not found");
    okf("Tailscale is not installed: the run installs it.");
    return;
  }
  std::string clientPath = clientExecutable(found.path);
  recordf("client: found at %s, run as %s", found.path.c_str(), clientPath.c_str());
  if (msUntil(checkEnds()) <= 100) {
    recordf("client: not asked, the check's time was up");
    addProblem(problems, timeWasUp("Tailscale"));
    return;
  }
  Captured status = queryClient(clientPath, {"status", "--json"}, kQuerySeconds);
  ServiceState state = status.timedOut ? ServiceState::kNoStatus : serviceState(status.output);
  bool answers = state == ServiceState::kAnswers;
  std::string written = answers ? clientVersion(status.output) : "";
  // Without its service, the command line still says its own version.
  if (written.empty()) {
    Captured version = queryClient(clientPath, {"version"}, kQuerySeconds);
    if (!version.timedOut && !version.error) written = firstLineOf(version.output);
    if (!written.empty()) recordf("client: version %s, by its command line", flattened(written).c_str());
    // The run would wait for its service for minutes, and fail.
    if (!answers && state != ServiceState::kStarting && cannotRun(status) && cannotRun(version) &&
        questionsCutShort().empty()) {
      std::string why = version.timedOut ? "it gave no answer in " + std::to_string(kQuerySeconds) + " seconds"
                        : !version.started ? "it could not start: " + flattened(version.error.message)
                                           : flattened(version.error.message);
      recordf("client: cannot be run (%s)", why.c_str());
      errorf("Tailscale at %s cannot be run: %s.", found.path.c_str(), why.c_str());
      addProblem(problems, "Install Tailscale again, or ask IT: the one at " + found.path + " cannot be run.");
      return;
    }
  }
  checkVersion(found.path, clientPath, parseVersion(flattened(written)), problems);
  if (!answers) {
    bool starting = state == ServiceState::kStarting;
    recordf("service: %s", starting ? "starting" : "does not answer");
    okf(starting ? "Tailscale's service is starting: the run waits for it."
                 : "Tailscale's service is not running: the run starts it.");
    checkCauses("", ManagedServer(), problems);
    return;
  }
  ManagedServer managed = checkManagedPolicy(clientPath, flattened(written), problems);
  checkSession(clientPath, status.output, flattened(written), ownServerAnswers, problems);
  checkCauses(status.output, managed, problems);
}

void checkAccount() {
  bool administrator = isAdministrator();
  recordf("account: %s", administrator ? "an administrator" : "a standard account");
  if (administrator)
    okf("This account is an administrator of this Mac.");
  else
    okf("This account is not an administrator: installing asks for an administrator.");
}

void checkRecordFolder(Problems* problems) {
  std::string path = recordPathShown();
  if (!path.empty()) {
    okf("The record of this check is written in %s.", path.substr(0, path.rfind('/')).c_str());
    return;
  }
  std::string why = flattened(recordFailure());
  errorf("The record of this check cannot be written: %s.", why.c_str());
  addProblem(problems, "Ask IT: the records of this program cannot be written on this Mac.");
}

// How much the reader needs a line of the check's report, when it does not
// all fit one screen: the record's folder least (the help below names the
// record), then the account's kind, the list of accounts, the empty lines,
// the end of the sign-in, what answers, and what does not (what to do
// about it stays). The heading, what to do and the help always stay.
int needOf(const std::string& line) {
  auto starts = [&line](const char* head) { return line.rfind(head, 0) == 0; };
  if (line.empty()) return 4;
  if (starts("[OK] The record of this check is written in ")) return 1;
  if (starts("[OK] This account is ")) return 2;
  if (starts("[OK] Tailscale accounts on this Mac: ")) return 3;
  if (starts("[OK] Signed in until ")) return 5;
  if (starts("[OK] ")) return 6;
  bool count = starts("[ERROR] ") && line.size() > 8 && line[8] >= '0' && line[8] <= '9' &&
               line.size() >= 7 && line.compare(line.size() - 7, 7, " found:") == 0;
  if (starts("[ERROR] ") && !count) return 7;
  return kAlwaysShown;
}

// The report, held since the check began, written to fit what is left of
// one screen; what is left off is in the record, as every line is.
void showReport() {
  std::vector<HeldLine> held = takeHeldLines();
  std::vector<std::string> lines;
  std::vector<int> need;
  for (const HeldLine& line : held) {
    lines.push_back(line.plain);
    need.push_back(needOf(line.plain));
  }
  size_t screen = static_cast<size_t>(std::max(terminalHeight(STDOUT_FILENO), kScreenRows)) - 1;
  size_t room = rowsWritten() < screen ? screen - rowsWritten() : 0;
  std::vector<bool> shown = linesShown(lines, need, room, terminalWidth(STDOUT_FILENO));
  for (size_t i = 0; i < held.size(); ++i) {
    if (shown[i])
      writeHeldLine(held[i]);
    else if (!held[i].plain.empty())
      recordf("screen: left off to fit one screen: %s", addressesAsHosts(held[i].plain).c_str());
  }
}

// The count, what to do, and where the record is; the exit status.
int endCheck(const Problems& problems) {
  blankLine();
  if (problems.empty()) {
    okf("Everything this Mac needs for the %s network answers.", networkName);
    std::string path = recordPathShown();
    if (!path.empty()) {
      plainf("  The record of this check:");
      plainf("  %s", path.c_str());
    }
    showReport();
    recordEnd(0, "end: exit status 0, everything answers");
    return 0;
  }
  size_t n = problems.size();
  errorf("%zu problem%s found:", n, n == 1 ? "" : "s");
  for (const std::string& todo : problems) plainf("  - %s", todo.c_str());
  showWhereToGetHelp("check", false);
  showReport();
  recordEnd(1, "end: exit status 1, " + std::to_string(n) + " problem" + (n == 1 ? "" : "s") + " found");
  return 1;
}

}  // namespace

// Tells a real coordination server from anything else that happens to answer, such as a web page
// with status 200. A 400 counts too if its body names an unsupported version: such a server has a
// floor above the version asked for, but is the right kind.
bool answersAsCoordinationServer(long status, const std::string& body) {
  if (status == 200) {
    // The last argument turns exceptions off, so text that is not JSON yields a value that is no
    // object and the result is false. The tests below depend on their order: indexing by name is
    // only valid once the object and its key are known to exist.
    nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
    return document.is_object() && document.contains("publicKey") && document["publicKey"].is_string();
  }
  return status == 400 && namesUnsupportedVersion(body);
}

// Trailing slashes are dropped first so that the path never starts with a double one: HOST//
// becomes HOST/key?v=130.
std::string keyAddress(const std::string& loginServer) {
  std::string base = loginServer;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/key?v=" + std::to_string(kCapabilityVersion);
}

int runCheck() {
  Problems problems;
  if (!startRun(Mode::kCheck)) {
    showWhereToGetHelp("check", false);
    recordEnd(1, "end: exit status 1, the check could not start");
    return 1;
  }
  infof("Checking what this Mac needs for the %s network (changing nothing)...", networkName);
  writef("\n");
  // The report is laid out once it is whole, to fit one screen.
  holdLines();
  // One bound for all it asks: the servers, the client, the internal address.
  checkEnds() = std::chrono::steady_clock::now() + std::chrono::seconds(kCheckLimitSeconds);
  limitQuestionsUntil(checkEnds());
  bool ownServerAnswers = checkServersAnswer(&problems);
  {
    WaitShown wait("Waiting for Tailscale to answer");
    TickWhileCaptured ticking([&wait] { wait.tick(); });
    clientWait() = &wait;
    checkClient(ownServerAnswers, &problems);
    wait.end();
    clientWait() = nullptr;
  }
  if (!questionsCutShort().empty()) {
    std::string asked;
    for (const std::string& q : questionsCutShort()) asked += (asked.empty() ? "" : ", ") + q;
    recordf("check: the client did not answer within %d s: %s", kCheckLimitSeconds, asked.c_str());
    addProblem(&problems, "Tailscale did not answer within the check's " + std::to_string(kCheckLimitSeconds) +
                              " seconds: quit Tailscale in its menu, open it again, then check again.");
  }
  checkAccount();
  checkRecordFolder(&problems);
  return endCheck(problems);
}

}  // namespace zevadaz
