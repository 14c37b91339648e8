/*
 * Asks four servers at once, inspects the Tailscale client, the account and the record folder, and
 * turns what it sees into console lines, record lines and an exit status. runCheck drives the
 * steps in order and passes one list of problems to those that can find something for the user to
 * act on; endCheck turns that list into the result. What a run without --check would handle by
 * itself, such as a missing client or a stopped service, is reported as fine and adds no problem.
 * The server answers are gathered first and judged afterwards, because the internet result decides
 * what is advised about the other three.
 */
#include "check.h"

#include <stdlib.h>

#include <algorithm>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client.h"
#include "client_setup.h"
#include "console.h"
#include "http.h"
#include "internet.h"
#include "interruption.h"
#include "platform_darwin.h"
#include "record.h"
#include "run_frame.h"
#include "session.h"
#include "settings.h"
#include "status_document.h"
#include "system_proxy.h"
#include "url.h"

namespace zevadaz {

namespace {

// The capability version of a recent client (1.80), which the key is asked
// for: a server whose floor is above it says so, and still counts.
constexpr int kCapabilityVersion = 130;
// How long each question to the client may take.
constexpr int kQuerySeconds = 10;

// What the check found wrong: a line each, of what to do.
using Problems = std::vector<std::string>;

// The wait for the servers, shown as the run shows a wait once it has
// lasted a second: a line, and a dot each second after.
class WaitShown {
 public:
  // Meant to be called repeatedly during the wait. The loop catches up when calls come late: a
  // first call at 4.3 s prints the line and then three dots, for seconds 2, 3 and 4. Before the
  // first second nothing is printed, so quick answers leave no trace on the console.
  void tick() {
    double seconds = since_.seconds();
    if (!shown_ && seconds >= 1) {
      writef("%s[..] Waiting for the servers to answer%s", colorCyan(), colorReset());
      shown_ = true;
    }
    for (; shown_ && seconds >= 2 + dots_; ++dots_) writef(".");
  }
  // Closes the unfinished line so that the results start on their own. When the wait was never
  // shown there is no line to close, and a newline would only leave a gap.
  void end() {
    if (shown_) writef("\n");
  }

 private:
  // Nothing starts it explicitly, so the object has to be created just before the wait begins.
  Stopwatch since_;
  bool shown_ = false;
  int dots_ = 0;
};

// The proxy a request went through, when the way it failed says so, for the
// end of its cause: " (through the proxy HOST:PORT)".
std::string throughProxy(const SystemProxy& proxy, const ServerCheck& check) {
  // The system proxy goes first. A proxy from the environment is named only if it answered a
  // CONNECT, since a connectStatus of 0 gives no sign that it took part in the failure.
  if (check.report.systemProxy) return " (through the proxy " + proxyAddress(proxy) + ")";
  std::string name = environmentProxyName();
  if (name.empty() || check.report.connectStatus == 0) return "";
  // getenv returns null for an unset variable, which must not reach a string, hence the empty
  // default. The value goes through redactedUrl before any of it is shown.
  const char* value = getenv(name.c_str());
  std::string address = redactedUrl(value ? value : "");
  // substr throws when its start lies beyond the end, so the offset is capped at the length. A
  // value ending in HOST:PORT/ is then shown as HOST:PORT.
  std::string host = address.substr(std::min(afterScheme(address), address.size()));
  if (!host.empty() && host.back() == '/') host.pop_back();
  return " (through the proxy " + host + ", from " + name + ")";
}

// Writes one server's outcome to the record, whether it succeeded or failed; the console lines are
// chosen separately. The CONNECT part is left out when its status is 0, and a missing final
// address becomes a dash, so each entry keeps the same shape.
void recordCheck(const char* what, const ServerCheck& check) {
  std::string method = check.ask == ServerCheck::Ask::kBody ? "GET" : "HEAD";
  std::string tunnel =
      check.report.connectStatus != 0 ? ", CONNECT answered " + std::to_string(check.report.connectStatus) : "";
  // An error takes the place of the HTTP status, since only one of them describes the outcome.
  std::string answer = check.error ? check.error.message : "HTTP " + std::to_string(check.report.status);
  recordf("check: %s, %s %s%s%s: %s, at %s in %.3f s", what, method.c_str(), redactedUrl(check.url).c_str(),
          check.usedFallback ? " (then the fallback address)" : "", tunnel.c_str(), answer.c_str(),
          check.report.finalUrl.empty() ? "-" : redactedUrl(check.report.finalUrl).c_str(), check.seconds);
}

// A server that gave no answer (`what` at `where`, whose host is `host`):
// its line, with the cause and the proxy, and what to do about it.
void sayUnanswered(const std::string& what, const std::string& where, const std::string& host,
                   const ServerCheck& check, const SystemProxy& proxy, bool online, Problems* problems) {
  errorf("%s at %s does not answer: %s%s.", what.c_str(), where.c_str(), check.error.c_str(),
         throughProxy(proxy, check).c_str());
  // The order matters: without internet, neither the proxy nor the server can be blamed, so that
  // case comes first. After it, a CONNECT status of 403, for example, points to the proxy, while 0
  // or 200 points to the host itself.
  if (!online)
    problems->push_back("Run this again once this Mac's internet connection works.");
  else if (check.report.connectStatus >= 400)
    problems->push_back("Ask IT: the proxy does not let this Mac reach " + host + ".");
  else
    problems->push_back("Ask IT: " + host + " cannot be reached from this network.");
}

// The four servers, asked at once: the internet (the run's probe), the
// package, the organisation's coordination server, its dashboard.
void checkServersAnswer(Problems* problems) {
  // Kept for the whole function, because every failure message below needs it to name the proxy.
  SystemProxy proxy = useMacProxy();
  // The four references below point into this vector, so it must keep its size: appending an
  // element could move the others and leave the references dangling.
  std::vector<ServerCheck> checks(4);
  ServerCheck& internet = checks[0];
  ServerCheck& package = checks[1];
  ServerCheck& server = checks[2];
  ServerCheck& dashboard = checks[3];
  internet.url = packageServerURL;
  package.ask = ServerCheck::Ask::kPackage;
  package.url = latestPackageURL;
  package.fallback = fallbackPackageURL;
  // The body is needed here, unlike for the other servers, because answersAsCoordinationServer
  // judges the content and not just the status.
  server.ask = ServerCheck::Ask::kBody;
  server.url = keyAddress(loginServerURL);
  dashboard.url = dashboardURL;
  WaitShown wait;
  checkServers(&checks, [&wait] { wait.tick(); });
  // Must come before the first result line, which would otherwise continue the line of dots.
  wait.end();
  recordCheck("internet", internet);
  recordCheck("package", package);
  recordCheck("coordination server", server);
  recordCheck("dashboard", dashboard);

  // Only a missing answer counts as offline; the HTTP status is not looked at.
  bool online = !internet.error;
  if (online) {
    okf("Internet connection OK.");
  } else {
    errorf("No internet connection: %s%s.", internet.error.c_str(), throughProxy(proxy, internet).c_str());
    explainFailedProbe(proxy, internet.report);
    problems->push_back("Check this Mac's network connection, then run this again.");
  }

  // The host that finally answered may differ from the one asked, after a redirect or the fallback
  // address, and the success line names the former. Without a final address it names the one
  // asked.
  std::string packageHost = hostOf(package.report.finalUrl.empty() ? package.url : package.report.finalUrl);
  if (package.error) {
    sayUnanswered("The package server", hostOf(package.url), hostOf(package.url), package, proxy, online, problems);
  } else if (package.report.status >= 400) {
    errorf("The package server has no Tailscale package at %s (HTTP %ld): the address built into this program may "
           "be wrong \u2014 ask IT.",
           redactedUrl(package.report.finalUrl).c_str(), package.report.status);
    problems->push_back("Ask IT: the package's address built into this program may be wrong.");
  } else {
    okf("The Tailscale package can be downloaded from %s.", packageHost.c_str());
  }

  // The error is tested first, since status and body are only meaningful once an answer has come.
  // An answer of the wrong kind gets its own advice, as it points to the address and not to the
  // network.
  if (server.error) {
    sayUnanswered(std::string("The ") + networkName + " network's server", loginServerURL, hostOf(loginServerURL),
                  server, proxy, online, problems);
  } else if (!answersAsCoordinationServer(server.report.status, server.body)) {
    errorf("The %s network's server at %s answered, but not as a coordination server (HTTP %ld): the address built "
           "into this program may be wrong \u2014 ask IT.",
           networkName, loginServerURL, server.report.status);
    problems->push_back(std::string("Ask IT: the address of the ") + networkName +
                        " network's server built into this program may be wrong.");
  } else {
    okf("The %s network's server answers at %s.", networkName, loginServerURL);
  }

  // Any answer counts: a sign-in page's redirect is one.
  if (dashboard.error) {
    sayUnanswered("The dashboard", dashboardURL, hostOf(dashboardURL), dashboard, proxy, online, problems);
  } else {
    okf("The dashboard answers at %s.", dashboardURL);
  }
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
  // An unreadable version is no proof of an old client, so it is reported as found and adds no
  // problem.
  if (!version.known) {
    recordf("client: version unknown");
    okf("Tailscale found at %s (its version cannot be read).", found.c_str());
    return;
  }
  // This pointer and the one to the floor's text borrow from their Version objects, which must
  // outlive the messages below.
  const char* v = version.text.c_str();
  Version floor = parseVersion(minimumClientVersion);
  // An empty minimum means there is no floor, and any readable version passes.
  if (*minimumClientVersion == '\0' || !olderThan(version, floor)) {
    okf("Tailscale %s found at %s.", v, found.c_str());
    return;
  }
  const char* f = floor.text.c_str();
  // The way to update depends on where the client came from, judged by the executable's path,
  // while the messages show the path it was found at. There is no default case, so a new origin
  // needs its own case here, or an old client would go unreported.
  switch (clientOrigin(clientPath)) {
    case ClientOrigin::kVendorPackage:
      errorf("Tailscale %s at %s is older than the %s network accepts (%s or later): running this without --check "
             "updates it.",
             v, found.c_str(), networkName, f);
      problems->push_back("Run zevadaz-idero without --check: it updates Tailscale.");
      return;
    case ClientOrigin::kAppStore:
      errorf("Tailscale %s is older than the %s network accepts (%s or later): update it in the App Store, then run "
             "this again.",
             v, networkName, f);
      problems->push_back("Update Tailscale in the App Store, then run this again.");
      return;
    case ClientOrigin::kOther:
      errorf("Tailscale %s at %s is older than the %s network accepts (%s or later): update it the way it was "
             "installed, then run this again.",
             v, found.c_str(), networkName, f);
      if (fromHomebrew(clientPath)) plainf("  With Homebrew: brew upgrade tailscale");
      problems->push_back("Update Tailscale the way it was installed, then run this again.");
      return;
  }
}

// The client's session, by its service's status document.
void checkSession(const std::string& clientPath, const std::string& status) {
  // Signing in is part of a normal run, so a missing session is information and not a problem. The
  // same holds for a session with another network, which is why this function takes no problem
  // list.
  if (!hasSession(status)) {
    recordf("session: none (%s)", backendState(status).c_str());
    okf("Tailscale is not signed in: running this without --check signs in through the browser.");
    return;
  }
  SignedInAs as = signedInAs(status);
  std::string login = flattened(as.login), address = flattened(as.address);
  // Either part may be missing. With both, the text reads " as LOGIN; this Mac is ADDRESS"; with
  // neither it is empty and the sentences simply end earlier.
  std::string who = (login.empty() ? "" : " as " + login) + (address.empty() ? "" : "; this Mac is " + address);
  SessionServer session = sessionServer(clientPath);
  if (session.kind == SessionServer::Kind::kThis) {
    recordf("session: with %s, this organisation's server", hostOf(session.server).c_str());
    okf("Tailscale is signed in to the %s network%s.", networkName, who.c_str());
    return;
  }
  // kThis has already returned, so the last branch stands for kUnknown. The reason it could not be
  // read goes only to the record, below.
  std::string where = session.kind == SessionServer::Kind::kVendor  ? "Tailscale's own network"
                      : session.kind == SessionServer::Kind::kOther ? "another network (" + hostOf(session.server) + ")"
                                                                    : "a network that cannot be read";
  std::string recorded = session.kind == SessionServer::Kind::kUnknown  ? "its server is not known (" + session.why + ")"
                         : session.kind == SessionServer::Kind::kVendor ? "with the vendor's own server"
                                                                        : "with " + hostOf(session.server);
  recordf("session: %s", recorded.c_str());
  okf("Tailscale is signed in to %s%s: running this without --check signs it out first.", where.c_str(),
      who.c_str());
}

// Where the client is, its version, its service and its session: read, never started.
void checkClient(Problems* problems) {
  PathResult found = findTailscale();
  if (found.error.failed) {
    recordf("client: not found");
    okf("Tailscale is not installed: running this without --check installs it.");
    return;
  }
  std::string clientPath = clientExecutable(found.path);
  recordf("client: found at %s, run as %s", found.path.c_str(), clientPath.c_str());
  Captured status = queryClient(clientPath, {"status", "--json"}, kQuerySeconds);
  // After a timeout the output may be incomplete, so it is not interpreted at all.
  ServiceState state = status.timedOut ? ServiceState::kNoStatus : serviceState(status.output);
  bool answers = state == ServiceState::kAnswers;
  std::string written = answers ? clientVersion(status.output) : "";
  // Without its service, the command line still says its own version.
  if (written.empty()) {
    Captured version = queryClient(clientPath, {"version"}, kQuerySeconds);
    if (!version.timedOut && !version.error) written = firstLineOf(version.output);
    if (!written.empty()) recordf("client: version %s, by its command line", flattened(written).c_str());
  }
  // Judged before the service state, so that an outdated client is reported even when its service
  // is down.
  checkVersion(found.path, clientPath, parseVersion(flattened(written)), problems);
  if (!answers) {
    bool starting = state == ServiceState::kStarting;
    recordf("service: %s", starting ? "starting" : "does not answer");
    okf(starting ? "Tailscale's service is starting: running this without --check waits for it."
                 : "Tailscale's service is not running: running this without --check starts it.");
    return;
  }
  // Only reached when the service answers, since the session is read from the same status
  // document.
  checkSession(clientPath, status.output);
}

// Takes no problem list: a standard account can still install, given an administrator's name and
// password.
void checkAccount() {
  bool administrator = isAdministrator();
  recordf("account: %s", administrator ? "an administrator" : "a standard account");
  if (administrator)
    okf("This account is an administrator of this Mac.");
  else
    okf("This account is not an administrator: installing or updating Tailscale asks for an administrator's name "
        "and password.");
}

// An empty path means there is no record to point to, and recordFailure then supplies the cause.
// Otherwise the part before the last slash is shown, so /a/b/c.txt appears as /a/b.
void checkRecordFolder(Problems* problems) {
  std::string path = recordPathShown();
  if (!path.empty()) {
    okf("The record of this check is written in %s.", path.substr(0, path.rfind('/')).c_str());
    return;
  }
  std::string why = flattened(recordFailure());
  errorf("The record of this check cannot be written: %s.", why.c_str());
  problems->push_back("Ask IT: the records of this program cannot be written on this Mac.");
}

// The count, what to do, and where the record is; the exit status.
int endCheck(const Problems& problems) {
  writef("\n");
  if (problems.empty()) {
    okf("Everything this Mac needs for the %s network answers.", networkName);
    std::string path = recordPathShown();
    if (!path.empty()) {
      plainf("  The record of this check:");
      plainf("  %s", path.c_str());
    }
    recordEnd(0, "end: exit status 0, everything answers");
    return 0;
  }
  // The list is not merged: the count is the number of lines printed below, in the order the
  // checks added them.
  size_t n = problems.size();
  errorf("%zu problem%s found:", n, n == 1 ? "" : "s");
  for (const std::string& todo : problems) plainf("  - %s", todo.c_str());
  showWhereToGetHelp("check", false);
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

// A failed start ends at once with status 1, before anything is checked. Otherwise every step runs
// even if an earlier one found problems, so one run lists them all, and endCheck must stay last
// because it closes the record.
int runCheck() {
  Problems problems;
  if (!startRun(Mode::kCheck)) {
    showWhereToGetHelp("check", false);
    recordEnd(1, "end: exit status 1, the check could not start");
    return 1;
  }
  infof("Checking what this Mac needs for the %s network (changing nothing)...", networkName);
  writef("\n");
  checkServersAnswer(&problems);
  checkClient(&problems);
  checkAccount();
  checkRecordFolder(&problems);
  return endCheck(problems);
}

}  // namespace zevadaz
