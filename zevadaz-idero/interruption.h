// What a signal that ends the program (Ctrl-C, Ctrl-\, a closed Terminal
// window, a kill) does to a run. Before the run's end it stops the run: the
// screen says so, the installation and every client group still running
// are ended, what removeWhenInterrupted named is removed, the record ends
// with "end: interrupted (SIGNAME)", and the exit status is the shell's for
// the signal.
// After the run's end (recordEnd) it only ends the program, with the run's
// own status: the run was over, and its record says how it ended.
#ifndef ZEVADAZ_INTERRUPTION_H
#define ZEVADAZ_INTERRUPTION_H

#include <string>
#include <vector>

namespace zevadaz {

// Handles SIGINT, SIGQUIT, SIGHUP and SIGTERM from now on; the line it
// shows is prepared now, in the colours then in use. A terminal on standard
// input now that has gone away by a wait for Enter counts as SIGHUP.
void armInterruption();

// While it lives, the privileged installation runs: a stop then says so in
// the record ("end: interrupted (SIGTERM) during the installation").
class InstallationRunning {
 public:
  InstallationRunning();
  ~InstallationRunning();
  InstallationRunning(const InstallationRunning&) = delete;
  InstallationRunning& operator=(const InstallationRunning&) = delete;
};

// `path` is removed too when a signal stops the run: a file, or a directory
// once empty. Those named later go first (a directory's files before it).
void removeWhenInterrupted(const std::string& path);

// From now on a stop ends by starting `args[0]` again with `args` (its
// argument at `signalAt` the signal's number, in decimal) in place of the
// record's end and the exit, the record's file kept open for it: what
// must be done after the client's groups have ended, in a fresh program.
// At most 16 arguments of 4 KiB in all; more are not taken.
void execWhenStopped(const std::vector<std::string>& args, size_t signalAt);

// A stop ends as before.
void noExecWhenStopped();

// Writes the record's last line, `text`, and from then on a signal ends the
// program at once with `status`.
void recordEnd(int status, const std::string& text);

}  // namespace zevadaz

#endif  // ZEVADAZ_INTERRUPTION_H
