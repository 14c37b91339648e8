#include "wizard.h"

#include <sys/types.h>

#include <string>

#include "console.h"
#include "http.h"
#include "platform_darwin.h"
#include "process.h"
#include "settings.h"
#include "sleep.h"
#include "status_document.h"
#include "system_proxy.h"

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

// "RADOD" in the ANSI Shadow block letters.
constexpr char kBanner[] =
    "\n"
    "  ██████╗  █████╗ ██████╗  ██████╗ ██████╗\n"
    "  ██╔══██╗██╔══██╗██╔══██╗██╔═══██╗██╔══██╗\n"
    "  ██████╔╝███████║██║  ██║██║   ██║██║  ██║\n"
    "  ██╔══██╗██╔══██║██║  ██║██║   ██║██║  ██║\n"
    "  ██║  ██║██║  ██║██████╔╝╚██████╔╝██████╔╝\n"
    "  ╚═╝  ╚═╝╚═╝  ╚═╝╚═════╝  ╚═════╝ ╚═════╝\n";

// Fatal points end here: the error is already on screen.
int fail() {
  pause();
  return 1;
}

// Polls the client's status until it reports a sign-in link, at most
// kPollLimit times; writes a dot per poll. "" when none came.
std::string watchForSignInLink(const std::string& clientPath) {
  writef("\033[36m[..] Waiting for auth URL\033[0m");
  for (int poll = 1; poll <= kPollLimit; ++poll) {
    sleepSeconds(kPollIntervalSeconds);
    writef(".");
    // The exit status does not matter: a document with a link counts.
    std::string link = signInLink(runCaptured(clientPath, {"status", "--json"}).output);
    if (!link.empty()) return link;
  }
  return "";
}

// One check of the client's service: "status --json", given a bounded time.
struct ServiceCheck {
  bool started = false;
  bool answers = false;
  std::string reason;  // why it does not answer
};

ServiceCheck checkService(const std::string& clientPath) {
  Captured status = runCaptured(clientPath, {"status", "--json"}, ErrorStream::kDiscard,
                                kServiceCheckSeconds * wizardSecondMs);
  ServiceCheck check;
  check.started = status.started;
  // As in the watch, the exit status does not matter: the document does,
  // once the check has ended.
  ServiceState state = serviceState(status.output);
  check.answers = !status.timedOut && state == ServiceState::kAnswers;
  if (state == ServiceState::kStarting)
    check.reason = "it is still starting";
  else if (status.timedOut)
    check.reason = "no answer in " + std::to_string(kServiceCheckSeconds) + " seconds";
  else if (status.error)
    check.reason = status.error.message;
  else
    check.reason = "it gave no status";
  return check;
}

// The client's commands need its service, which macOS runs only once the
// app has been launched and the user has allowed its system extension.
// Launches the app when the service does not answer and waits for it,
// writing a dot per check. Fails with the last check's reason.
Error startService(const std::string& clientPath) {
  ServiceCheck check = checkService(clientPath);
  // A client that cannot be started at all is reported by the steps that run it.
  if (check.answers || !check.started) return Error::none();
  infof("Starting Tailscale...");
  // Asked first: the app, once open, runs on its own.
  bool administrator = isAdministrator();
  openTailscaleApp();
  writef("\n");
  writef("  %sAllow Tailscale when macOS asks: its system extension, then its VPN configuration.%s\n", colorCyan,
         colorReset);
  writef("  macOS 15 and later: System Settings \u2192 General \u2192 Login Items & Extensions \u2192 Network "
         "Extensions.\n");
  writef("  macOS 14 and earlier: System Settings \u2192 Privacy & Security \u2192 Allow.\n");
  if (!administrator)
    writef("  This account is not an administrator: macOS asks for an administrator's name and password.\n");
  writef("\n");
  writef("\033[36m[..] Waiting for Tailscale to start\033[0m");
  for (int n = 1; n <= kServiceCheckLimit && !check.answers; ++n) {
    sleepSeconds(kServiceIntervalSeconds);
    writef(".");
    check = checkService(clientPath);
  }
  writef("\n");
  if (!check.answers) return Error::fail(check.reason);
  okf("Tailscale is running.");
  return Error::none();
}

// After a failed probe: what the Mac's proxy settings had to do with it.
void explainProxy(const SystemProxy& proxy, const ProbeReport& report) {
  if (report.systemProxy) {
    std::string host = proxyHostText(proxy);
    if (report.connectStatus == 407)
      writef("  The proxy in this Mac's network settings, %s:%d, asks for a name and password: set "
             "HTTPS_PROXY=http://NAME:PASSWORD@%s:%d and run this again.\n",
             host.c_str(), proxy.port, host.c_str(), proxy.port);
    else
      writef("  The request went through the proxy in this Mac's network settings, %s:%d.\n", host.c_str(),
             proxy.port);
  } else if (proxy.kind == SystemProxy::Kind::kScript) {
    writef("  This Mac's network settings use a proxy configuration script (%s), which this program cannot run: "
           "set HTTPS_PROXY to your proxy, e.g. HTTPS_PROXY=http://proxy.example.com:8080, and run this again.\n",
           proxy.script.c_str());
  }
}

}  // namespace

int runWizard() {
  writef("%s%s%s%s\n", colorBold, colorGreen, kBanner, colorReset);
  writef("%s  Network Connect%s\n\n", colorCyan, colorReset);

  infof("Checking internet connection...");
  SystemProxy proxy = findSystemProxy();
  useSystemProxy(proxy);
  ProbeReport report;
  if (probe(packageServerURL, &report)) {
    errorf("No internet connection. Please check your network and try again.");
    explainProxy(proxy, report);
    return fail();
  }
  okf("Internet connection OK.");
  writef("\n");

  std::string clientPath;
  PathResult found = findTailscale();
  bool justInstalled = found.error.failed;
  if (justInstalled) {
    infof("Tailscale not found \u2014 downloading and installing...");
    PathResult installed = installTailscale();
    if (installed.error) {
      errorf("Could not install Tailscale: %s", installed.error.c_str());
      return fail();
    }
    okf("Tailscale installed.");
    clientPath = installed.path;
  } else {
    clientPath = found.path;
    okf("Tailscale found at %s", clientPath.c_str());
  }

  if (Error err = startService(clientPath)) {
    errorf("Tailscale did not start: %s", err.c_str());
    return fail();
  }

  // A client just installed has no session to sign out.
  if (!justInstalled) {
    infof("Checking for existing session...");
    if (run(clientPath, {"logout"}))
      infof("No active session \u2014 continuing.");
    else
      okf("Logged out existing session.");
  }

  writef("\n");
  infof("Connecting to radod network...");
  writef("\n");
  writef("  %sA browser will open \u2014 sign in with your Authentik account.%s\n", colorCyan, colorReset);
  writef("  If no browser opens, use the URL below.\n");
  writef("\n");

  pid_t up;
  if (Error err = startChild(clientPath, {"up", "--login-server", loginServerURL, "--reset"}, &up)) {
    errorf("Could not start tailscale: %s", err.c_str());
    return fail();
  }

  std::string link = watchForSignInLink(clientPath);
  writef("\n");
  if (!link.empty()) openBrowser(link);

  Error upResult = waitChild(up);

  writef("\n");
  infof("Waiting for connection...");
  sleepSeconds(kSettleSeconds);
  writef("\n");
  (void)run(clientPath, {"status"});
  writef("\n");

  // A client that did not come up is not reported as connected.
  if (upResult) {
    errorf("Could not connect to the radod network: %s", upResult.c_str());
    return fail();
  }
  writef("\033[1m\033[32m[OK] Connected to the radod network!\033[0m\n");
  writef("     Visit %s%s%s to get started.\n", colorCyan, dashboardURL, colorReset);
  writef("\n");
  pause();
  return 0;
}

}  // namespace zevadaz
