#include "way_back.h"

#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "accounts.h"
#include "client.h"
#include "console.h"
#include "interruption.h"
#include "process.h"
#include "record.h"
#include "status_document.h"

namespace zevadaz {

namespace {

// How long each question may take when the account is given back: on a
// failure, as any other; in a stop, so little that the stop stays quick.
constexpr int kBackSeconds = 10;
constexpr int kStopBackSeconds = 1;

struct Armed {
  bool on = false;
  std::string client, version;
  std::string target, name;  // what "switch" is given, and whom it names
  bool listed = false;       // the target is an ID of the list, which confirms it
};

Armed& armed() {
  static Armed a;
  return a;
}

std::string& programPath() {
  static std::string path;
  return path;
}

// Whether the client now has `a.target` in use, by its list (for an ID of
// it) or by its status (for a name).
bool confirmedInUse(const Armed& a, int limitSeconds) {
  if (a.listed) {
    Accounts accounts = readAccounts(a.client, a.version, limitSeconds);
    if (accounts.ambiguous) {
      Captured status = queryClient(a.client, {"status", "--json"}, limitSeconds);
      if (!status.timedOut) resolveInUse(&accounts, signedInAs(status.output));
    }
    const Account* inUse = accounts.inUse();
    return inUse != nullptr && inUse->id == a.target;
  }
  Captured status = queryClient(a.client, {"status", "--json"}, limitSeconds);
  if (status.timedOut || !hasSession(status.output)) return false;
  SignedInAs as = signedInAs(status.output);
  return flattened(as.login) == a.target || flattened(as.tailnet) == a.target;
}

// Switches back to the armed account, bounded by `limitSeconds` a question,
// and says truly how it went.
void switchBack(const Armed& a, int limitSeconds) {
  recordf("accounts: switching back to %s", a.target.c_str());
  switchAccount(a.client, a.target, limitSeconds);
  bool back = confirmedInUse(a, limitSeconds);
  recordf(back ? "accounts: %s is in use again" : "accounts: %s could not be confirmed in use again",
          a.target.c_str());
  std::string named = a.name.empty() ? "" : ", " + a.name + ",";
  if (back) {
    plainf("  Your other Tailscale account%s is in use again.", named.c_str());
    return;
  }
  plainf("  Your other Tailscale account%s may not be in use again.", named.c_str());
  plainf("  To use it, %s.", wayBackByHand(a.name, a.listed ? a.target : "").c_str());
}

const char* signalName(int signo) {
  switch (signo) {
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGHUP:
      return "SIGHUP";
    case SIGTERM:
      return "SIGTERM";
  }
  return "";
}

}  // namespace

void rememberProgramPath(const char* argv0) {
  if (argv0 == nullptr || *argv0 == '\0') return;
  std::string found = strchr(argv0, '/') ? std::string(argv0) : lookPath(argv0);
  char resolved[PATH_MAX];
  if (!found.empty() && realpath(found.c_str(), resolved)) programPath() = resolved;
}

const std::string& rememberedProgramPath() { return programPath(); }

std::string wayBackByHand(const std::string& name, const std::string& id) {
  std::string words = "choose " + (name.empty() ? std::string("it") : name) + " in the Tailscale menu in the menu bar";
  // (The App Store's app puts no command line on PATH.)
  if (!id.empty() && !lookPath("tailscale").empty()) words += ", or run tailscale switch " + id;
  return words;
}

void armWayBack(const std::string& clientPath, const std::string& version, const AccountPlan& plan) {
  if (!plan.other || plan.otherSwitch.empty()) return;
  Armed& a = armed();
  a = {true, clientPath, version, plan.otherSwitch, plan.otherName, plan.otherListed};
  if (programPath().empty()) return;
  // A stop ends the client's groups, then starts this program again to
  // switch back: a signal handler can do neither the questions nor the words.
  struct timespec opened = recordOpenedAt();
  execWhenStopped({programPath(), kAfterStopSwitch, "0", std::to_string(recordDescriptor()),
                   std::to_string(static_cast<long long>(opened.tv_sec)), std::to_string(opened.tv_nsec), a.client,
                   a.version, a.target, a.name, a.listed ? "listed" : "named"},
                  2);
}

void disarmWayBack() {
  armed().on = false;
  noExecWhenStopped();
}

void giveBackAccount() {
  if (!armed().on) return;
  Armed a = armed();
  disarmWayBack();
  switchBack(a, kBackSeconds);
}

int giveBackAfterStop(int argc, char** argv) {
  // argv: program, switch, signal, record's file, its opening (seconds,
  // nanoseconds), client, version, target, name, listed.
  if (argc != 11) return 2;
  int signo = atoi(argv[2]);
  struct timespec opened = {static_cast<time_t>(atoll(argv[4])), atol(argv[5])};
  if (atoi(argv[3]) >= 0) adoptRecord(atoi(argv[3]), opened);
  Armed a{true, argv[6], argv[7], argv[8], argv[9], strcmp(argv[10], "listed") == 0};
  switchBack(a, kStopBackSeconds);
  std::string end = std::string("end: interrupted (") + signalName(signo) + ")";
  recordf("%s", end.c_str());
  fflush(stdout);
  return signo > 0 && signo < 64 ? 128 + signo : 1;
}

}  // namespace zevadaz
