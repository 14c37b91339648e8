#include "interruption.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "client.h"
#include "console.h"
#include "descriptor.h"
#include "process.h"
#include "record.h"
#include "sleep.h"

namespace zevadaz {

namespace {

// What each signal means to the person at the keyboard. Everything the
// handler writes is prepared before it can run: it may come anywhere (in a
// download, in malloc), where only async-signal-safe calls are allowed.
struct Stop {
  int signo;
  const char* why;
  const char* recorded;
  const char* recordedDuringInstallation;
  char shown[192];
};
Stop stops[] = {
    {SIGINT, "Ctrl-C", "end: interrupted (SIGINT)", "end: interrupted (SIGINT) during the installation", ""},
    {SIGQUIT, "Ctrl-\\", "end: interrupted (SIGQUIT)", "end: interrupted (SIGQUIT) during the installation", ""},
    {SIGHUP, "the window was closed", "end: interrupted (SIGHUP)", "end: interrupted (SIGHUP) during the installation",
     ""},
    {SIGTERM, "SIGTERM", "end: interrupted (SIGTERM)", "end: interrupted (SIGTERM) during the installation", ""},
};

// Whether the privileged installation runs now.
volatile sig_atomic_t installing = 0;

// The paths to remove; a place counts once its path is whole.
constexpr int kMaxRemovals = 4;
char removals[kMaxRemovals][PATH_MAX];
volatile sig_atomic_t removalCount = 0;

// The run's exit status once its record has ended, else -1.
volatile sig_atomic_t endStatus = -1;

// What a stop starts instead of ending (execWhenStopped): its arguments,
// in `execText`, and the signal's number for the one at `execSignalAt`.
constexpr int kMaxExecArgs = 16;
char execText[4096];
char* execArgs[kMaxExecArgs + 1];
volatile sig_atomic_t execReady = 0;
size_t execSignalAt = 0;
char execSignal[8];

// A closed window or pipe takes nothing, and there is nobody to tell.
void show(const char* text) { writeAll(STDOUT_FILENO, text, strlen(text)); }

extern "C" void onTerminatingSignal(int signo) {
  // What a report held back (the check's) had so far, or a line end: the
  // shell's prompt then starts on a line of its own.
  if (!showHeldLinesNow()) show("\n");
  if (endStatus >= 0) _exit(endStatus);
  const Stop* stop = nullptr;
  for (const Stop& s : stops)
    if (s.signo == signo) stop = &s;
  if (stop) show(stop->shown);
  // The installation (sudo, which passes the signal on, or the
  // administrator's window), then the client's groups.
  endForegroundChild(wizardMs(kClientGraceSeconds));
  endAllGroups(wizardMs(kClientGraceSeconds));
  for (int i = removalCount - 1; i >= 0; --i)
    if (unlink(removals[i]) != 0) rmdir(removals[i]);
  if (execReady) {
    // The number, by hand: no stdio here.
    int n = 0;
    char digits[8];
    for (int v = signo; v > 0 && n < 7; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    for (int i = 0; i < n; ++i) execSignal[i] = digits[n - 1 - i];
    execSignal[n] = '\0';
    execArgs[execSignalAt] = execSignal;
    int fd = recordDescriptor();
    if (fd >= 0) fcntl(fd, F_SETFD, 0);
    execv(execArgs[0], execArgs);
    if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (!stop)
    recordFromSignalHandler("end: interrupted");
  else
    recordFromSignalHandler(installing ? stop->recordedDuringInstallation : stop->recorded);
  _exit(128 + signo);
}

// A window closed while the program waits for Enter: its terminal says so
// at once, the shell's SIGHUP only later, or never.
void onWindowClosed() {
  TerminatingSignalsHeld held;
  onTerminatingSignal(SIGHUP);
}

}  // namespace

void armInterruption() {
  rememberTerminalInput();
  whenTerminalGone(onWindowClosed);
  for (Stop& s : stops)
    snprintf(s.shown, sizeof s.shown, "%s[ERROR] Stopped (%s): run this again to finish.%s\n", colorYellow(), s.why,
             *colorYellow() ? colorReset() : "");
  struct sigaction action = {};
  action.sa_handler = onTerminatingSignal;
  // A second signal waits for the first one's ending, which is the program's.
  action.sa_mask = terminatingSignals();
  for (const Stop& s : stops) sigaction(s.signo, &action, nullptr);
}

InstallationRunning::InstallationRunning() { installing = 1; }
InstallationRunning::~InstallationRunning() { installing = 0; }

void removeWhenInterrupted(const std::string& path) {
  if (removalCount >= kMaxRemovals || path.size() >= PATH_MAX) return;
  memcpy(removals[removalCount], path.c_str(), path.size() + 1);
  removalCount = removalCount + 1;
}

void execWhenStopped(const std::vector<std::string>& args, size_t signalAt) {
  noExecWhenStopped();
  if (args.empty() || args.size() > kMaxExecArgs || signalAt >= args.size()) return;
  size_t used = 0;
  for (const std::string& a : args) used += a.size() + 1;
  if (used > sizeof execText) return;
  TerminatingSignalsHeld held;
  size_t at = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    memcpy(execText + at, args[i].c_str(), args[i].size() + 1);
    execArgs[i] = execText + at;
    at += args[i].size() + 1;
  }
  execArgs[args.size()] = nullptr;
  execSignalAt = signalAt;
  execReady = 1;
}

void noExecWhenStopped() {
  TerminatingSignalsHeld held;
  execReady = 0;
}

void recordEnd(int status, const std::string& text) {
  // Both or neither: a signal in between would add its own end after this one.
  TerminatingSignalsHeld held;
  recordf("%s", text.c_str());
  endStatus = status;
}

}  // namespace zevadaz
