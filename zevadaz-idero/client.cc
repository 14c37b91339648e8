#include "client.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "record.h"
#include "sleep.h"
#include "status_document.h"
#include "system_proxy.h"

namespace zevadaz {

namespace {

// The app's own executable opens its window instead of acting as the
// command line when it was not started from a shell (no TERM, SHLVL and
// the like), as under an MDM's self-service app; this makes it the command
// line always.
const EnvAdditions kCommandLine = {"TAILSCALE_BE_CLI=1"};

// How long the client has to end after SIGTERM before it is killed.
constexpr int kGraceSeconds = 5;

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
  return text;
}

// How a run ended, for the record.
std::string howItEnded(bool timedOut, const Error& error) {
  std::string text = error ? error.message : "exit status 0";
  return timedOut ? "ended at its time limit (" + text + ")" : text;
}

}  // namespace

std::string clientExecutable(const std::string& found) {
  struct stat st;
  if (lstat(found.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return found;
  std::unique_ptr<char, decltype(&free)> target(realpath(found.c_str(), nullptr), free);
  return target ? std::string(target.get()) : found;
}

Captured queryClient(const std::string& client, const std::vector<std::string>& args, int limitSeconds) {
  Stopwatch watch;
  Captured result = runCaptured(client, args, ErrorStream::kDiscard, wizardMs(limitSeconds), kCommandLine);
  // Of the status document, only its state and whether it carries a sign-in
  // link (as its host): the rest names the user's devices and addresses.
  std::string document;
  if (args.size() == 2 && args[0] == "status" && args[1] == "--json") {
    std::string state = backendState(result.output), link = signInLink(result.output);
    document = "; BackendState " + (state.empty() ? std::string("none") : state) +
               (link.empty() ? ", no sign-in link" : ", a sign-in link at " + hostOf(link));
  }
  recordf("client %s: %s in %.3f s%s", joined(args).c_str(),
          result.started ? howItEnded(result.timedOut, result.error).c_str()
                         : ("could not start: " + result.error.message).c_str(),
          watch.seconds(), document.c_str());
  return result;
}

Error startClient(const std::string& client, const std::vector<std::string>& args, RunningClient* running) {
  running->command = joined(args);
  running->since = Stopwatch();
  Error err = startChild(client, args, &running->pid, kCommandLine);
  recordf("client %s: %s", running->command.c_str(), err ? ("could not start: " + err.message).c_str() : "started");
  return err;
}

bool clientEnded(RunningClient* running) {
  if (!running->ended) running->ended = reapIfEnded(running->pid, &running->result);
  return running->ended;
}

Ended waitClient(const RunningClient& running, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  Ended ended;
  if (running.ended)
    ended.error = running.result;
  else
    ended = waitChildFor(running.pid, std::max<long>(0, static_cast<long>(left.count())), wizardMs(kGraceSeconds));
  recordf("client %s: %s in %.3f s", running.command.c_str(), howItEnded(ended.timedOut, ended.error).c_str(),
          running.since.seconds());
  return ended;
}

Ended runClient(const std::string& client, const std::vector<std::string>& args, int limitSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wizardMs(limitSeconds));
  RunningClient running;
  Ended ended;
  if ((ended.error = startClient(client, args, &running))) return ended;
  return waitClient(running, deadline);
}

std::string endedText(const Ended& ended, int limitSeconds) {
  if (ended.timedOut) return "no answer in " + std::to_string(limitSeconds) + " seconds";
  return ended.error.message;
}

}  // namespace zevadaz
