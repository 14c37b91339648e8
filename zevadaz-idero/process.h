// Running other programs. A path without a slash is looked up on PATH.
// Children start with the default signal dispositions and an empty signal
// mask, and inherit none of the program's own descriptors (all of those are
// close-on-exec) beyond standard input, output and error.
#ifndef ZEVADAZ_PROCESS_H
#define ZEVADAZ_PROCESS_H

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "descriptor.h"
#include "error.h"

namespace zevadaz {

// SIGINT, SIGQUIT, SIGHUP and SIGTERM: the signals that end the program.
sigset_t terminatingSignals();

// Holds the terminating signals back for as long as it lives; one that came
// meanwhile is delivered when it ends.
class TerminatingSignalsHeld {
 public:
  TerminatingSignalsHeld();
  ~TerminatingSignalsHeld();
  TerminatingSignalsHeld(const TerminatingSignalsHeld&) = delete;
  TerminatingSignalsHeld& operator=(const TerminatingSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// Absolute path of the first executable regular file `name` in PATH's
// absolute entries, or "" when there is none.
std::string lookPath(const std::string& name);

// `path` with every symbolic link on the way resolved (realpath), or `path`
// itself when it cannot be.
std::string resolvedPath(const std::string& path);

// Variables added to a child's environment ("NAME=value"), each replacing
// any of the same name; the rest of the program's environment is passed on.
using EnvAdditions = std::vector<std::string>;

// Starts `path` with `args` on the program's own standard streams; with
// `ownGroup`, as the leader of a process group of its own, which
// waitChildFor, endGroup and endAllGroups end as a whole.
Error startChild(const std::string& path, const std::vector<std::string>& args, pid_t* pid,
                 const EnvAdditions& env = {}, bool ownGroup = false);

// Starts `path` with `args` on the program's own standard streams, to run
// on its own: it is never waited for, but reaped once it has ended, when the
// next child is started or reapDetached is called.
Error startDetached(const std::string& path, const std::vector<std::string>& args, pid_t* pid);

// Reaps the children startDetached started that have ended.
void reapDetached();

// Starts `path` with `args`, its standard input the program's own and its
// standard output and error both into a new pipe, whose read end is *output.
Error startChildPiped(const std::string& path, const std::vector<std::string>& args, pid_t* pid, Descriptor* output,
                      const EnvAdditions& env = {}, bool ownGroup = false);

// Waits for `pid`; fails with "exit status N" or "signal: NAME" unless it exited 0.
Error waitChild(pid_t pid);

// Reaps `pid` when it has ended, setting *result as waitChild would; false,
// at once, while it still runs.
bool reapIfEnded(pid_t pid, Error* result);

// How a child that was given a time limit ended.
struct Ended {
  Error error;            // as waitChild gives it
  bool timedOut = false;  // it was still running at the limit, and was ended
};

// Waits for `pid` at most `limitMs`; a child still running then gets SIGTERM,
// and SIGKILL when it is still running `graceMs` later. Always reaped. A
// group leader's signals go to its whole group, and what is left of the
// group once it has ended is ended the same way (endGroup).
Ended waitChildFor(pid_t pid, long limitMs, long graceMs);

// Ends what is left of the group that the reaped leader `group` started:
// SIGTERM, then SIGKILL `graceMs` later (at once for 0).
void endGroup(pid_t group, long graceMs);

// Ends every group started and not yet ended, as endGroup does, all at
// once. Safe in a signal handler.
void endAllGroups(long graceMs);

// Starts `path` with `args` on the program's own streams and waits for it.
// It stays in the program's process group, which is the terminal's
// foreground one: sudo reads the password there, and a group of its own
// would be stopped by SIGTTIN. endForegroundChild ends it meanwhile.
Error run(const std::string& path, const std::vector<std::string>& args);

// Ends the child that `run` waits for, if any: SIGTERM (sudo passes it on
// to what it runs), then SIGKILL when it is still running `graceMs` later.
// Safe in a signal handler.
void endForegroundChild(long graceMs);

// Milliseconds left until `deadline`, never below 0.
long msUntil(std::chrono::steady_clock::time_point deadline);

// Output of a child run with standard input and error on the null device.
struct Captured {
  std::string output;
  std::string errors;     // its standard error, with ErrorStream::kSeparate
  bool started = false;   // false: `error` says why it could not start
  bool timedOut = false;  // it was still running at the time limit, and was killed
  bool cut = false;       // it wrote more than kCaptureLimit: `output` holds only the start
  Error error;            // why it did not exit 0 (the output is still valid)
};
// Where a captured child's standard error goes.
enum class ErrorStream { kDiscard, kCapture, kSeparate };

// How much of a captured child's output (and of its errors) is kept: the
// client's status document holds every peer, some hundreds of bytes each.
inline constexpr size_t kCaptureLimit = 16 << 20;

// No time limit for runCaptured.
inline constexpr long kNoTimeLimit = -1;

// Runs `path` with `args` and standard input on the null device, collects
// (up to kCaptureLimit bytes) its standard output (and with kCapture its
// standard error, interleaved; with kSeparate, into `errors`) and waits for
// it; a child still running after `limitMs` is killed and reaped. With a
// limit it is a group of its own: it counts as ended once it has exited,
// whatever its own children still hold, and they are killed.
Captured runCaptured(const std::string& path, const std::vector<std::string>& args,
                     ErrorStream errorStream = ErrorStream::kDiscard, long limitMs = kNoTimeLimit,
                     const EnvAdditions& env = {});

// While it lives, `tick` is called about every 50 ms while runCaptured
// waits for a child with a limit: a wait shown meanwhile.
class TickWhileCaptured {
 public:
  explicit TickWhileCaptured(std::function<void()> tick);
  ~TickWhileCaptured();
  TickWhileCaptured(const TickWhileCaptured&) = delete;
  TickWhileCaptured& operator=(const TickWhileCaptured&) = delete;
};

// Runs `path` with `args` on the program's own standard input and output and
// waits for it; collects its standard error into `output` instead of showing
// it. It is a group of its own, which endAllGroups ends.
Captured runCollectingErrors(const std::string& path, const std::vector<std::string>& args);

// The text waitChild gives for a child ended by `signo`, such as "signal: killed".
std::string signalText(int signo);

}  // namespace zevadaz

#endif  // ZEVADAZ_PROCESS_H
