#include "client_setup.h"

#include <string>

#include "causes.h"
#include "client.h"
#include "console.h"
#include "platform_darwin.h"
#include "process.h"
#include "record.h"
#include "sleep.h"

namespace zevadaz {

namespace {

// The client's service: how long one check may take, and how often and how
// many times it is checked while it starts (about five minutes in all).
constexpr int kServiceCheckSeconds = 10;
constexpr int kServiceIntervalSeconds = 5;
constexpr int kServiceCheckLimit = 60;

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

// Takes the client found (or installed) at `path`: shown as found, run as
// the file its links lead to.
void useClient(Run* run, const std::string& path) {
  run->foundPath = path;
  run->clientPath = clientExecutable(path);
  recordf("client: found at %s, run as %s", run->foundPath.c_str(), run->clientPath.c_str());
}

// The client's version, by the document its service answered with.
}  // namespace

Version serviceVersion(const Run& run) { return parseVersion(flattened(clientVersion(run.serviceStatus))); }

bool fromHomebrew(const std::string& path) {
  return path.find("/Cellar/") != std::string::npos || path.rfind("/opt/homebrew/", 0) == 0;
}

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

bool startClientService(Run* run, const std::string& stale) {
  if (Error err = startService(run->clientPath, &run->serviceStatus, stale)) {
    errorf("Tailscale did not start: %s", err.c_str());
    // Its service does not answer: macOS's answers only.
    sayCauses(causesOf(askCauseFacts("", "", "", wizardMs(kServiceCheckSeconds)), Moment::kNotStarted));
    return false;
  }
  return true;
}

namespace {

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
  run->updated = true;
  return true;
}

}  // namespace

// A client older than the organisation's server accepts would be dropped
// once its session is gone.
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

}  // namespace zevadaz
