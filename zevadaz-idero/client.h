// Running the VPN client. Every run is the client's command line, never its
// app window, and every run has a time limit, in wizard seconds.
#ifndef ZEVADAZ_CLIENT_H
#define ZEVADAZ_CLIENT_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "process.h"
#include "record.h"

namespace zevadaz {

// The file to run for the client found at `found`: the file its symbolic
// links lead to (the app's executable misbehaves when run through a link),
// or `found` itself when it is no link or leads nowhere.
std::string clientExecutable(const std::string& found);

// Runs the client with `args`, its standard output captured, for at most
// `limitSeconds`.
Captured queryClient(const std::string& client, const std::vector<std::string>& args, int limitSeconds);

// Runs the client with `args` on the terminal's streams for at most
// `limitSeconds`; one still running then is ended (SIGTERM, then SIGKILL).
Ended runClient(const std::string& client, const std::vector<std::string>& args, int limitSeconds);

// A client started by startClient, until waitClient has reaped it.
struct RunningClient {
  pid_t pid = -1;
  std::string command;  // its arguments, for the record
  Stopwatch since;
  bool ended = false;  // reaped by clientEnded, which kept how in `result`
  Error result;
};

// Starts the client with `args` on the terminal's streams.
Error startClient(const std::string& client, const std::vector<std::string>& args, RunningClient* running);

// Whether a client that startClient started has ended (it is then reaped,
// and waitClient returns at once).
bool clientEnded(RunningClient* running);

// Waits for a client that startClient started until `deadline`, then ends it
// as runClient does.
Ended waitClient(const RunningClient& running, std::chrono::steady_clock::time_point deadline);

// "exit status 1", "signal: killed", or, for a run ended at its limit of
// `limitSeconds`, "no answer in N seconds".
std::string endedText(const Ended& ended, int limitSeconds);

}  // namespace zevadaz

#endif  // ZEVADAZ_CLIENT_H
