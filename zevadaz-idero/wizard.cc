#include "wizard.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "client.h"
#include "console.h"
#include "http.h"
#include "interruption.h"
#include "platform_darwin.h"
#include "process.h"
#include "record.h"
#include "settings.h"
#include "sleep.h"
#include "status_document.h"
#include "system_proxy.h"
#include "url.h"

namespace zevadaz {

namespace {

constexpr int kPollLimit = 30;
constexpr int kPollIntervalSeconds = 1;
constexpr int kSettleSeconds = 5;
// The client's service: how long one check may take, and how often and how
// many times it is checked while it starts (about five minutes in all).
constexpr int kServiceCheckSeconds = 10;
constexpr int kServiceIntervalSeconds = 5;
constexpr int kServiceCheckLimit = 60;
// How long each run of the client may take. "up" waits for the user's
// sign-in, which a closed browser or a refused account never finishes.
constexpr int kPollSeconds = 10;
constexpr int kLogoutSeconds = 30;
constexpr int kStatusSeconds = 10;
constexpr int kUpSeconds = 15 * 60;
// How long `up` may go on after the watch before the wait is announced: a
// sign-in finished meanwhile needs no word.
constexpr int kAnnounceSeconds = 10;

// "RADOD" in the ANSI Shadow block letters, each line indented as a
// banner of the organisation's own is.
constexpr char kBanner[] =
    "  ██████╗  █████╗ ██████╗  ██████╗ ██████╗\n"
    "  ██╔══██╗██╔══██╗██╔══██╗██╔═══██╗██╔══██╗\n"
    "  ██████╔╝███████║██║  ██║██║   ██║██║  ██║\n"
    "  ██╔══██╗██╔══██║██║  ██║██║   ██║██║  ██║\n"
    "  ██║  ██║██║  ██║██████╔╝╚██████╔╝██████╔╝\n"
    "  ╚═╝  ╚═╝╚═╝  ╚═╝╚═════╝  ╚═════╝ ╚═════╝\n";

// The record's path as the user would type it: "~/..." under their home.
std::string recordPathShown() {
  std::string path = recordPath();
  const char* home = getenv("HOME");
  std::string prefix = home ? home : "";
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  prefix += '/';
  if (prefix.size() > 1 && path.compare(0, prefix.size(), prefix) == 0) return "~/" + path.substr(prefix.size());
  return path;
}

// After a fatal ending: whom to ask, and what to send them.
void showWhereToGetHelp() {
  std::string path = recordPathShown();
  if (supportContact[0] == '\0' && path.empty()) return;
  writef("\n");
  if (supportContact[0] != '\0' && !path.empty())
    plainf("  For help, contact %s, and send them the record of this run:", supportContact);
  else if (!path.empty())
    plainf("  For help, send your IT team the record of this run:");
  else
    plainf("  For help, contact %s.", supportContact);
  if (!path.empty()) plainf("  %s", path.c_str());
  writef("\n");
}

// Fatal points end here: the error, and what explains it, are already on screen.
int fail() {
  showWhereToGetHelp();
  // The client's words in it may hold a sign-in link: its host only.
  recordEnd(1, "end: exit status 1, after \"" + addressesAsHosts(lastErrorLine()) + "\"");
  pause();
  return 1;
}

// What the run starts with: which program, with which settings, on which system.
void recordStart() {
  recordf("zevadaz-idero %s", programVersion);
  recordf("settings: package server %s; package %s; fallback package %s; manual download %s", packageServerURL,
          latestPackageURL, *fallbackPackageURL ? fallbackPackageURL : "(none)", manualDownloadURL);
  recordf("settings: login server %s; dashboard %s; package team %s; minimum client version %s; support contact %s",
          loginServerURL, dashboardURL, packageTeamID, *minimumClientVersion ? minimumClientVersion : "(none)",
          *supportContact ? supportContact : "(none)");
  recordf("system: %s", systemVersion().c_str());
}

void recordProxy(const SystemProxy& proxy) {
  std::string name = environmentProxyName();
  if (!name.empty()) {
    const char* value = getenv(name.c_str());
    recordf("proxy: from the environment, %s=%s", name.c_str(), redactedUrl(value ? value : "").c_str());
  } else if (proxy.kind == SystemProxy::Kind::kExplicit) {
    recordf("proxy: from this Mac's network settings, %s (by CONNECT)", proxyAddress(proxy).c_str());
  } else if (proxy.kind == SystemProxy::Kind::kScript) {
    recordf("proxy: this Mac's network settings use a proxy configuration script (%s), which is not run: direct",
            redactedUrl(proxy.script).c_str());
  } else {
    recordf("proxy: none, direct");
  }
}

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

// The first line of a client's error output, for the record.
std::string firstLine(const std::string& text) {
  size_t start = text.find_first_not_of("\r\n");
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_first_of("\r\n", start) - start);
}

// One check of the client's service: "status --json", given a bounded time.
struct ServiceCheck {
  bool started = false;
  bool answers = false;
  bool stale = false;    // it answers, as the version from before an update
  std::string reason;    // why it does not answer
  std::string document;  // what it answered
};

// The service checks in the record: a line when the answer changes, not one
// per check.
struct ServiceRecord {
  std::string last;
  int repeats = 0;
  void add(const std::string& line) {
    if (line == last) {
      ++repeats;
      return;
    }
    flush();
    recordf("%s", line.c_str());
    last = line;
  }
  void flush() {
    if (repeats > 0) recordf("service check: the same answer %d more time%s", repeats, repeats == 1 ? "" : "s");
    repeats = 0;
  }
};

// A service that answers with the version `stale` (not "") is the one from
// before an update, still running: it counts as not answering yet.
ServiceCheck checkService(const std::string& clientPath, ServiceRecord* record, const std::string& stale) {
  std::string summary;  // the service check's line says it all
  Captured status = queryClient(clientPath, {"status", "--json"}, kServiceCheckSeconds, &summary);
  ServiceCheck check;
  check.started = status.started;
  // As in the watch, the exit status does not matter: the document does,
  // once the check has ended.
  ServiceState state = serviceState(status.output);
  check.answers = !status.timedOut && state == ServiceState::kAnswers;
  if (check.answers) check.document = status.output;
  std::string version = flattened(clientVersion(check.document));
  check.stale = check.answers && !stale.empty() && parseVersion(version).text == stale;
  check.answers = check.answers && !check.stale;
  if (check.stale)
    check.reason = "it still answers as version " + stale;
  else if (state == ServiceState::kStarting)
    check.reason = "it is still starting";
  else if (status.timedOut)
    check.reason = "no answer in " + std::to_string(kServiceCheckSeconds) + " seconds";
  else if (status.error)
    check.reason = status.error.message;
  else
    check.reason = "it gave no status";
  std::string said = firstLine(status.errors);
  std::string answered = backendState(check.document);
  if (check.stale)
    record->add("service check: answers as version " + version + ", the one before the update");
  else if (check.answers)
    record->add("service check: answers, BackendState " + (answered.empty() ? "none" : answered));
  else
    record->add("service check: does not answer (" + check.reason + ")" +
                (said.empty() ? "" : "; the client said: " + addressesAsHosts(said)));
  return check;
}

// The client's commands need its service, which macOS runs only once the
// app has been launched and the user has allowed its system extension.
// Launches the app when the service does not answer and waits for it,
// writing a dot per check. Fails with the last check's reason. Sets
// *document to the status document the service answered with ("" when none).
// After an update from version `stale`, a service that answers as that
// version is the old one: the app is opened to start the new one, and one
// still old at the end of the wait is taken as it is.
Error startService(const std::string& clientPath, std::string* document, const std::string& stale = "") {
  ServiceRecord record;
  ServiceCheck check = checkService(clientPath, &record, stale);
  *document = check.document;
  // A client that cannot be started at all is reported by the steps that run it.
  if (check.answers || !check.started) return Error::none();
  infof("Starting Tailscale...");
  // Asked first: the app, once open, runs on its own.
  bool administrator = isAdministrator();
  bool opened = openTailscaleApp();
  recordf("service: %s; waiting, up to %d checks %d s apart", opened ? "the app opened" : "no app to open",
          kServiceCheckLimit, kServiceIntervalSeconds);
  writef("\n");
  hintf("  %sAllow Tailscale when macOS asks: its system extension, then its VPN configuration.%s", colorCyan(),
        colorReset());
  for (const std::string& line : extensionSettingsLines(macosMajorVersion())) hintf("%s", line.c_str());
  if (!administrator)
    hintf("  This account is not an administrator: macOS asks for an administrator's name and password.");
  writef("\n");
  writef("%s[..] Waiting for Tailscale to start%s", colorCyan(), colorReset());
  for (int n = 1; n <= kServiceCheckLimit && !check.answers; ++n) {
    sleepSeconds(kServiceIntervalSeconds);
    writef(".");
    check = checkService(clientPath, &record, stale);
  }
  writef("\n");
  record.flush();
  recordf("service: %s after the wait",
          check.answers ? "answers" : check.stale ? "answers as the version before the update" : "did not start");
  if (check.stale) {
    *document = check.document;
    return Error::none();
  }
  if (!check.answers) return Error::fail(check.reason);
  *document = check.document;
  okf("Tailscale is running.");
  return Error::none();
}

// Whether the client's session is with this organisation's server, by the
// client's settings (then *written is that server as the client writes it).
// Anything that cannot tell says no: the session is then signed out, as it
// always was.
bool sessionOnThisServer(const std::string& clientPath, std::string* written) {
  Captured prefs = queryClient(clientPath, {"debug", "prefs"}, kPollSeconds);
  std::string server;
  if (prefs.timedOut || prefs.error || !controlServer(prefs.output, &server)) {
    recordf("session: its server is not known (%s), signed out",
            prefs.timedOut ? "no answer" : prefs.error ? prefs.error.c_str() : "no settings document");
    return false;
  }
  if (server.empty()) {
    recordf("session: with the vendor's own server, signed out");
    return false;
  }
  bool same = sameServer(server, loginServerURL);
  if (same) *written = server;
  recordf("session: with %s, %s", hostOf(server).c_str(),
          same ? "this organisation's server, kept" : "not this organisation's server, signed out");
  return same;
}

// Signs out the session the client has, if it has one: "logout" says it
// succeeded whether or not there was a session, so the state decides. A
// session with this organisation's server is kept: a second run must not
// take down a working connection. Returns the server to give "up": for a
// kept session, as the client writes it, since the client compares the two
// as text and refuses to switch a running session to another text; sets
// *kept. `status` is the service's status document.
std::string signOutExistingSession(const std::string& clientPath, const std::string& status, bool* kept) {
  infof("Checking for existing session...");
  std::string state = backendState(status);
  if (state == "NeedsLogin" || state == "NoState") {
    infof("No active session \u2014 continuing.");
    return loginServerURL;
  }
  std::string written;
  if (sessionOnThisServer(clientPath, &written)) {
    *kept = true;
    // Named, so that one signed in with the wrong account can tell.
    std::string login = flattened(signedInAs(status).login);
    if (login.empty())
      okf("Already signed in to the %s network \u2014 keeping this session.", networkName);
    else
      okf("Already signed in to the %s network as %s \u2014 keeping this session.", networkName, login.c_str());
    return written;
  }
  Ended logout = runClient(clientPath, {"logout"}, kLogoutSeconds);
  if (logout.error)
    infof("Could not sign out the existing session (%s) \u2014 continuing.",
          endedText(logout, kLogoutSeconds).c_str());
  else
    okf("Logged out existing session.");
  return loginServerURL;
}

void recordProbe(const Error& probed, const ProbeReport& report, double seconds) {
  std::string tunnel = report.connectStatus != 0 ? ", CONNECT answered " + std::to_string(report.connectStatus) : "";
  std::string answer = probed ? probed.message : "HTTP " + std::to_string(report.status);
  recordf("probe: HEAD %s%s: %s, at %s in %.3f s", redactedUrl(packageServerURL).c_str(), tunnel.c_str(),
          answer.c_str(), report.finalUrl.empty() ? "-" : redactedUrl(report.finalUrl).c_str(), seconds);
}

// After a failed probe: what the Mac's proxy settings had to do with it.
void explainProxy(const SystemProxy& proxy, const ProbeReport& report) {
  if (report.systemProxy) {
    std::string host = proxyHostText(proxy);
    if (report.connectStatus == 407)
      hintf("  The proxy in this Mac's network settings, %s:%d, asks for a name and password: set "
            "HTTPS_PROXY=http://NAME:PASSWORD@%s:%d and run this again.",
            host.c_str(), proxy.port, host.c_str(), proxy.port);
    else
      hintf("  The request went through the proxy in this Mac's network settings, %s:%d.", host.c_str(), proxy.port);
  } else if (proxy.kind == SystemProxy::Kind::kScript) {
    hintf("  This Mac's network settings use a proxy configuration script (%s), which this program cannot run: "
          "set HTTPS_PROXY to your proxy, e.g. HTTPS_PROXY=http://proxy.example.com:8080, and run this again.",
          proxy.script.c_str());
  }
}

// What the run has learnt of the client, step by step.
struct Run {
  std::string foundPath;        // where the client was found, as shown
  std::string clientPath;       // the file run for it
  bool justInstalled = false;   // installed by this run: no session to sign out
  std::string serviceStatus;    // the document its service answered with
  std::string version = "unknown";  // its version, as read from that document
  bool kept = false;            // its session with this organisation's server is kept
  std::string loginServer = loginServerURL;  // what "up" is given
};

// The start: the record, the signals, the banner. False when this copy
// cannot run here (as root, or without its CA file).
bool startRun() {
  // As root, the browser would open as root and the record go to root's
  // home; sudo and the administrator's window are asked for where needed.
  if (refuseRoot && geteuid() == 0) {
    errorf("Run zevadaz-idero as yourself, not as root or with sudo: it asks for an administrator's password itself "
           "when it needs one.");
    return false;
  }
  openRecord();
  armInterruption();
  recordStart();
  if (showBanner) writef("%s%s\n%s%s\n", colorBold(), colorGreen(), *customBanner ? customBanner : kBanner, colorReset());
  writef("%s  Network Connect%s\n\n", colorCyan(), colorReset());
  // A copy built to trust a CA file of its own can check no server without
  // it, and would only say there is no internet.
  if (*caBundle && access(caBundle, R_OK) != 0) {
    recordf("settings: the CA file %s cannot be read: %s", caBundle, strerror(errno));
    errorf("This copy of zevadaz-idero trusts only the certificates in %s, which is missing on this Mac: ask IT for "
           "a new copy.",
           caBundle);
    return false;
  }
  return true;
}

// The internet is reachable when the package server answers at all.
bool checkInternet() {
  infof("Checking internet connection...");
  SystemProxy proxy = findSystemProxy();
  recordProxy(proxy);
  useSystemProxy(proxy);
  ProbeReport report;
  Stopwatch probeTime;
  Error probed = probe(packageServerURL, &report);
  recordProbe(probed, report, probeTime.seconds());
  if (probed) {
    errorf("No internet connection. Please check your network and try again.");
    // A network that wants its terms accepted answers for every server itself.
    if (report.certificateRejected)
      plainf("  If this Wi-Fi asks you to sign in or accept its terms (a hotel or guest network), open any web page "
             "in your browser first, then run this again.");
    explainProxy(proxy, report);
    return false;
  }
  okf("Internet connection OK.");
  writef("\n");
  return true;
}

// Takes the client found (or installed) at `path`: shown as found, run as
// the file its links lead to.
void useClient(Run* run, const std::string& path) {
  run->foundPath = path;
  run->clientPath = clientExecutable(path);
  recordf("client: found at %s, run as %s", run->foundPath.c_str(), run->clientPath.c_str());
}

// The client found, or, when it is missing, installed from the vendor's package.
bool findOrInstallClient(Run* run) {
  PathResult found = findTailscale();
  run->justInstalled = found.error.failed;
  if (!run->justInstalled) {
    okf("Tailscale found at %s", found.path.c_str());
    useClient(run, found.path);
    return true;
  }
  recordf("client: not found");
  infof("Tailscale not found \u2014 downloading and installing...");
  PathResult installed = installTailscale();
  if (installed.error) {
    errorf("Could not install Tailscale: %s", installed.error.c_str());
    return false;
  }
  okf("Tailscale installed.");
  useClient(run, installed.path);
  return true;
}

// The client's service answers, started with its app when it does not.
bool startClientService(Run* run, const std::string& stale = "") {
  if (Error err = startService(run->clientPath, &run->serviceStatus, stale)) {
    errorf("Tailscale did not start: %s", err.c_str());
    return false;
  }
  return true;
}

// The client's version, by the document its service answered with.
Version serviceVersion(const Run& run) { return parseVersion(flattened(clientVersion(run.serviceStatus))); }

// A client installed with Homebrew, by where its file lives.
bool fromHomebrew(const std::string& path) {
  return path.find("/Cellar/") != std::string::npos || path.rfind("/opt/homebrew/", 0) == 0;
}

// Updates a client older than `floor` from the vendor's package, then waits
// for its service again: the updated client keeps its session.
bool updateClient(Run* run, const Version& floor) {
  infof("Tailscale %s is older than the %s network accepts (%s or later) \u2014 downloading and installing the "
        "latest...",
        run->version.c_str(), networkName, floor.text.c_str());
  bool fromPackage = false;
  PathResult installed = installTailscale(&fromPackage);
  if (installed.error) {
    errorf("Could not install Tailscale: %s", installed.error.c_str());
    return false;
  }
  useClient(run, installed.path);
  // The old client's service may answer on until the new app starts it again.
  if (!startClientService(run, fromPackage ? run->version : "")) return false;
  Version now = serviceVersion(*run);
  run->version = now.known ? now.text : "unknown";
  recordf("client: version %s after the update", run->version.c_str());
  if (!now.known || olderThan(now, floor)) {
    errorf("Tailscale is still %s after the update, older than the %s network accepts (%s or later): ask IT.",
           run->version.c_str(), networkName, floor.text.c_str());
    return false;
  }
  okf("Tailscale updated to %s.", run->version.c_str());
  return true;
}

// A client older than the organisation's server accepts would be dropped
// once its session is gone: it is updated first, or the employee is told
// how, before anything is signed out.
bool checkClientVersion(Run* run) {
  Version version = serviceVersion(*run);
  if (version.known) run->version = version.text;
  if (*minimumClientVersion == '\0') return true;
  if (!version.known) {
    recordf("client: version unknown, not checked");
    return true;
  }
  Version floor = parseVersion(minimumClientVersion);
  if (!olderThan(version, floor)) return true;
  const char* v = run->version.c_str();
  std::string older = "client: version " + run->version + ", older than " + floor.text + ": ";
  // The latest package itself is older than IT asks for: another download
  // would bring the same.
  if (run->justInstalled) {
    recordf("%sas installed, not updated", older.c_str());
    errorf("Tailscale %s was installed, but the %s network accepts %s or later: ask IT.", v, networkName,
           floor.text.c_str());
    return false;
  }
  switch (clientOrigin(run->clientPath)) {
    case ClientOrigin::kVendorPackage:
      recordf("%supdating", older.c_str());
      return updateClient(run, floor);
    case ClientOrigin::kAppStore:
      recordf("%sthe App Store's app, not updated", older.c_str());
      errorf("Tailscale %s is older than the %s network accepts (%s or later): update it in the App Store, which "
             "opens now, then run this again.",
             v, networkName, floor.text.c_str());
      openAppStorePage();
      return false;
    case ClientOrigin::kOther:
      recordf("%sinstalled another way, not updated", older.c_str());
      errorf("Tailscale %s at %s is older than the %s network accepts (%s or later): update it the way it was "
             "installed, then run this again.",
             v, run->foundPath.c_str(), networkName, floor.text.c_str());
      if (fromHomebrew(run->clientPath)) plainf("  With Homebrew: brew upgrade tailscale");
      return false;
  }
  return true;
}

// The client's session: a session with this organisation's server is kept,
// any other signed out. A client just installed has none.
void signOutOrKeepSession(Run* run) {
  if (run->justInstalled) return;
  run->loginServer = signOutExistingSession(run->clientPath, run->serviceStatus, &run->kept);
}

// Whether the client's words say its version is refused.
bool namesUnsupportedVersion(const std::string& words) {
  std::string lower;
  for (char c : words) lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return lower.find("unsupported client version") != std::string::npos;
}

// Brings the client up against the organisation's server, opens the sign-in
// page when the client has a link, and waits for "up" to end. False when it
// did not come up.
bool connect(Run* run) {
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
  if (Error err = startClient(run->clientPath, {"up", "--login-server", run->loginServer, "--reset"}, &up, true)) {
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
    if (namesUnsupportedVersion(watched.loginError))
      plainf("  This Mac's Tailscale is %s: ask IT which version the %s network needs.", run->version.c_str(),
             networkName);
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
  Ended upResult = waitClient(&up, upDeadline, upOutput.sink());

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

// The end of a run that connected: the client's status, which Mac and
// account this is, and where to start.
int showConnected(const Run& run) {
  writef("\n");
  infof("Waiting for connection...");
  sleepSeconds(kSettleSeconds);
  writef("\n");
  // What it writes stays on screen, whatever happens to it.
  // Other people's devices are named in it: shown, not recorded.
  (void)runClient(run.clientPath, {"status"}, kStatusSeconds, false);
  writef("\n");

  // Which Mac, and which account: one signed in with the wrong account can tell.
  Captured status = queryClient(run.clientPath, {"status", "--json"}, kPollSeconds);
  SignedInAs as = status.timedOut ? SignedInAs() : signedInAs(status.output);
  std::string name = flattened(as.name), address = flattened(as.address), login = flattened(as.login);
  hintf("%s%s[OK] Connected to the %s network!%s", colorBold(), colorGreen(), networkName, colorReset());
  if (!name.empty() && !address.empty() && !login.empty())
    hintf("     This Mac is %s at %s, signed in as %s.", name.c_str(), address.c_str(), login.c_str());
  else if (!name.empty() && !address.empty())
    hintf("     This Mac is %s at %s.", name.c_str(), address.c_str());
  hintf("     Visit %s%s%s to get started.", colorCyan(), dashboardURL, colorReset());
  writef("\n");
  recordEnd(0, std::string("end: exit status 0, after \"[OK] Connected to the ") + networkName + " network!\"");
  pause();
  return 0;
}

}  // namespace

int runWizard() {
  Run run;
  if (!startRun()) return fail();
  if (!checkInternet()) return fail();
  if (!findOrInstallClient(&run)) return fail();
  if (!startClientService(&run)) return fail();
  if (!checkClientVersion(&run)) return fail();
  signOutOrKeepSession(&run);
  if (!connect(&run)) return fail();
  return showConnected(run);
}

}  // namespace zevadaz
