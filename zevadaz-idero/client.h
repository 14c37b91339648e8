// Running the VPN client. Every run is the client's command line, never its
// app window, and every run has a time limit, in wizard seconds.
#ifndef ZEVADAZ_CLIENT_H
#define ZEVADAZ_CLIENT_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "descriptor.h"
#include "process.h"
#include "record.h"

namespace zevadaz {

// How long a run of the client (and all it started) has to end after
// SIGTERM before it is killed, in wizard seconds.
inline constexpr int kClientGraceSeconds = 5;

// The file to run for the client found at `found`: the file its symbolic
// links lead to (the app's executable misbehaves when run through a link),
// or `found` itself when it is no link or leads nowhere.
std::string clientExecutable(const std::string& found);

// Runs the client with `args`, its standard output captured (its standard
// error in `errors`), for at most `limitSeconds`. Records how it ended, or,
// given `summary`, puts that line there instead (without how long it took).
Captured queryClient(const std::string& client, const std::vector<std::string>& args, int limitSeconds,
                     std::string* summary = nullptr);
// From now on no question to the client goes on after `until` (the check's
// one bound); those cut short by it are listed by questionsCutShort.
void limitQuestionsUntil(std::chrono::steady_clock::time_point until);
const std::vector<std::string>& questionsCutShort();

// The same, for at most `limitMs` milliseconds of the clock.
Captured queryClientFor(const std::string& client, const std::vector<std::string>& args, long limitMs,
                        std::string* summary = nullptr);

// The client's words as plain text: what could move the cursor, erase a
// line or change how the program's own lines look is a space each (as in
// the record); its tabs (before a link) stay.
std::string plainText(const std::string& line);

// Runs the client with `args` for at most `limitSeconds`; one still running
// then is ended (SIGTERM, then SIGKILL). What it writes on standard output
// and error is shown line by line as plain text, and, with `recordLines`,
// recorded.
Ended runClient(const std::string& client, const std::vector<std::string>& args, int limitSeconds,
                bool recordLines = true);

// A client started by startClient, until waitClient has reaped it.
struct RunningClient {
  pid_t pid = -1;
  std::string command;  // its arguments, for the record
  Stopwatch since;
  bool ended = false;  // reaped by clientEnded, which kept how in `result`
  Error result;
  Descriptor output;    // its standard output and error, when relayed
  bool recordLines = true;  // each relayed line goes into the record too
  std::string pending;  // the start of a line not yet ended
};

// Where a relayed client's lines go, each without its line end.
using LineSink = std::function<void(const std::string&)>;

// Starts the client with `args` on the terminal's streams; with `relayed`,
// its standard output and error go into a pipe that relayClientOutput reads.
Error startClient(const std::string& client, const std::vector<std::string>& args, RunningClient* running,
                  bool relayed = false);

// Spends `ms` milliseconds handing each whole line the client writes to
// `show`, as it comes, and recording it (its addresses as their hosts only).
// Without relayed output, only waits.
void relayClientOutput(RunningClient* running, long ms, const LineSink& show);

// Whether a client that startClient started has ended (it is then reaped,
// and waitClient returns at once).
bool clientEnded(RunningClient* running);

// Waits for a client that startClient started to end, until `until` at the
// latest, relaying its output to `show` meanwhile; leaves it running then.
// Whether it has ended.
bool waitUntilEnded(RunningClient* running, std::chrono::steady_clock::time_point until, const LineSink& show);

// Waits for a client that startClient started until `deadline`, then ends it
// as runClient does; relays its output to `show` meanwhile, and at the end
// what is left of it. The record says it was ended at its time limit, or,
// given `endedFor`, by the wizard after that.
Ended waitClient(RunningClient* running, std::chrono::steady_clock::time_point deadline, const LineSink& show = {},
                 const std::string& endedFor = "");

// "exit status 1", "signal: killed", or, for a run ended at its limit of
// `limitSeconds`, "no answer in N seconds".
std::string endedText(const Ended& ended, int limitSeconds);

}  // namespace zevadaz

#endif  // ZEVADAZ_CLIENT_H
