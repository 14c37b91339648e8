#include "wizard.h"

#include <errno.h>
#include <time.h>

#include <string>

#include "console.h"
#include "http.h"
#include "platform_darwin.h"
#include "process.h"
#include "settings.h"
#include "status_document.h"

namespace zevadaz {

namespace {

constexpr int kPollLimit = 30;
constexpr int kPollIntervalSeconds = 1;
constexpr int kSettleSeconds = 5;

// "RADOD" in the ANSI Shadow block letters.
constexpr char kBanner[] =
    "\n"
    "  ██████╗  █████╗ ██████╗  ██████╗ ██████╗\n"
    "  ██╔══██╗██╔══██╗██╔══██╗██╔═══██╗██╔══██╗\n"
    "  ██████╔╝███████║██║  ██║██║   ██║██║  ██║\n"
    "  ██╔══██╗██╔══██║██║  ██║██║   ██║██║  ██║\n"
    "  ██║  ██║██║  ██║██████╔╝╚██████╔╝██████╔╝\n"
    "  ╚═╝  ╚═╝╚═╝  ╚═╝╚═════╝  ╚═════╝ ╚═════╝\n";

void sleepSeconds(int seconds) {
  long ms = seconds * wizardSecondMs;
  struct timespec left = {ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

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

}  // namespace

int runWizard() {
  writef("%s%s%s%s\n", colorBold, colorGreen, kBanner, colorReset);
  writef("%s  Network Connect%s\n\n", colorCyan, colorReset);

  infof("Checking internet connection...");
  if (probe(packageServerURL)) {
    errorf("No internet connection. Please check your network and try again.");
    return fail();
  }
  okf("Internet connection OK.");
  writef("\n");

  std::string clientPath;
  PathResult found = findTailscale();
  if (found.error) {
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
