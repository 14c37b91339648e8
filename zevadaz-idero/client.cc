#include "client.h"

#include <errno.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "console.h"
#include "record.h"
#include "sleep.h"
#include "status_document.h"
#include "system_proxy.h"
#include "url.h"

namespace zevadaz {

namespace {

// The longest line of the client's that is relayed whole.
constexpr size_t kRelayedLineLimit = 1 << 20;

// The app's own executable opens its window instead of acting as the
// command line when it was not started from a shell (no TERM, SHLVL and
// the like), as under an MDM's self-service app; this makes it the command
// line always.
const EnvAdditions kCommandLine = {"TAILSCALE_BE_CLI=1"};

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
  return text;
}

// How a run ended, for the record: at its time limit, or, given `endedFor`,
// ended by the wizard for that reason.
std::string howItEnded(bool timedOut, const Error& error, const std::string& endedFor = "") {
  std::string text = error ? error.message : "exit status 0";
  if (!timedOut) return text;
  return (endedFor.empty() ? "ended at its time limit" : "ended by the wizard after " + endedFor) + " (" + text + ")";
}

}  // namespace

std::string plainText(const std::string& line) {
  std::string out;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    out += flattened(line.substr(start, tab - start)) + '\t';
  return out + flattened(line.substr(start));
}

std::string clientExecutable(const std::string& found) {
  struct stat st;
  if (lstat(found.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return found;
  return resolvedPath(found);
}

Captured queryClient(const std::string& client, const std::vector<std::string>& args, int limitSeconds,
                     std::string* summary) {
  return queryClientFor(client, args, wizardMs(limitSeconds), summary);
}

namespace {

std::optional<std::chrono::steady_clock::time_point>& questionsUntil() {
  static std::optional<std::chrono::steady_clock::time_point> until;
  return until;
}

std::vector<std::string>& cutShort() {
  static std::vector<std::string> questions;
  return questions;
}

}  // namespace

void limitQuestionsUntil(std::chrono::steady_clock::time_point until) { questionsUntil() = until; }

const std::vector<std::string>& questionsCutShort() { return cutShort(); }

Captured queryClientFor(const std::string& client, const std::vector<std::string>& args, long limitMs,
                        std::string* summary) {
  Stopwatch watch;
  bool capped = false;
  if (questionsUntil()) {
    long left = msUntil(*questionsUntil());
    if (left < limitMs) {
      limitMs = left;
      capped = true;
    }
  }
  Captured result;
  if (capped && limitMs <= 0) {
    // No time left: not asked, as if it had not answered.
    result.started = true;
    result.timedOut = true;
  } else {
    result = runCaptured(client, args, ErrorStream::kSeparate, std::max(limitMs, 1L), kCommandLine);
  }
  if (capped && result.timedOut) cutShort().push_back(joined(args));
  // Of the status document, only its state and whether it carries a sign-in
  // link (as its host): the rest names the user's devices and addresses.
  std::string document;
  if (args.size() == 2 && args[0] == "status" && args[1] == "--json") {
    // Nothing is judged from a document that was cut.
    if (result.cut) {
      result.output.clear();
      document = "; cut at " + std::to_string(kCaptureLimit) + " bytes, not read";
    }
    // Which client this is, once: what IT asks first about its trouble.
    static bool versionRecorded = false;
    std::string version = clientVersion(result.output);
    if (!versionRecorded && !version.empty()) {
      recordf("client: version %s", version.c_str());
      versionRecorded = true;
    }
    std::string state = backendState(result.output), link = signInLink(result.output);
    if (!result.cut)
      document = "; BackendState " + (state.empty() ? std::string("none") : state) +
               (link.empty() ? ", no sign-in link" : ", a sign-in link at " + hostOf(link));
  }
  std::string how = result.started ? howItEnded(result.timedOut, result.error) : "could not start: " + result.error.message;
  if (summary)
    *summary = "client " + joined(args) + ": " + how + document;
  else
    recordf("client %s: %s in %.3f s%s", joined(args).c_str(), how.c_str(), watch.seconds(), document.c_str());
  return result;
}

Error startClient(const std::string& client, const std::vector<std::string>& args, RunningClient* running,
                  bool relayed) {
  running->command = joined(args);
  running->since = Stopwatch();
  Error err = relayed ? startChildPiped(client, args, &running->pid, &running->output, kCommandLine, true)
                      : startChild(client, args, &running->pid, kCommandLine, true);
  recordf("client %s: %s", running->command.c_str(), err ? ("could not start: " + err.message).c_str() : "started");
  return err;
}

namespace {

// Hands a whole line of the client's to `show` and to the record.
void relayLine(const RunningClient& running, std::string line, const LineSink& show) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (show) show(line);
  bool blank = line.find_first_not_of(" \t") == std::string::npos;
  if (!blank && running.recordLines)
    recordf("client %s: %s", running.command.substr(0, running.command.find(' ')).c_str(),
            addressesAsHosts(line).c_str());
}

// Relays the last line, even without its end, and closes the output.
void endClientOutput(RunningClient* running, const LineSink& show) {
  if (!running->pending.empty()) relayLine(*running, running->pending, show);
  running->pending.clear();
  running->output.reset();
}

// Reads what the client has written, for at most `ms` (0: only what is
// there already, and a bounded amount of it). False once its output has ended.
bool readClientOutput(RunningClient* running, long ms, const LineSink& show) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (int reads = 0; ms > 0 || reads < 64; ++reads) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    struct pollfd readable = {running->output.get(), POLLIN, 0};
    int ready = poll(&readable, 1, static_cast<int>(std::max<long>(0, static_cast<long>(left.count()))));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return true;
    char buf[4096];
    ssize_t n = read(running->output.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      endClientOutput(running, show);
      return false;
    }
    running->pending.append(buf, static_cast<size_t>(n));
    for (size_t end; (end = running->pending.find('\n')) != std::string::npos;) {
      relayLine(*running, running->pending.substr(0, end), show);
      running->pending.erase(0, end + 1);
    }
    // A line without end is shown in pieces, not kept without bound.
    if (running->pending.size() >= kRelayedLineLimit) {
      relayLine(*running, running->pending, show);
      running->pending.clear();
    }
  }
  return true;
}

}  // namespace

void relayClientOutput(RunningClient* running, long ms, const LineSink& show) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  if (running->output.valid() && readClientOutput(running, ms, show)) return;
  // No output to wait for: the time is spent all the same.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() > 0) sleepMs(static_cast<long>(left.count()));
}

bool clientEnded(RunningClient* running) {
  if (!running->ended) running->ended = reapIfEnded(running->pid, &running->result);
  return running->ended;
}

bool waitUntilEnded(RunningClient* running, std::chrono::steady_clock::time_point until, const LineSink& show) {
  constexpr long kStepMs = 50;
  while (!clientEnded(running)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    relayClientOutput(running, std::min<long>(kStepMs, static_cast<long>(left.count())), show);
  }
  return true;
}

Ended waitClient(RunningClient* running, std::chrono::steady_clock::time_point deadline, const LineSink& show,
                 const std::string& endedFor) {
  // Relayed, its output is read while it runs, a little at a time, so that
  // each line shows as it comes.
  constexpr long kRelayStepMs = 50;
  while (running->output.valid() && !clientEnded(running)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    relayClientOutput(running, std::min<long>(kRelayStepMs, static_cast<long>(left.count())), show);
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  Ended ended;
  if (running->ended) {
    ended.error = running->result;
    endGroup(running->pid, wizardMs(kClientGraceSeconds));
  } else {
    ended = waitChildFor(running->pid, std::max<long>(0, static_cast<long>(left.count())),
                         wizardMs(kClientGraceSeconds));
  }
  // What it wrote before it ended; anything that still holds its output
  // (a child of its own) is not waited for.
  if (running->output.valid() && readClientOutput(running, 0, show)) endClientOutput(running, show);
  recordf("client %s: %s in %.3f s", running->command.c_str(), howItEnded(ended.timedOut, ended.error, endedFor).c_str(),
          running->since.seconds());
  return ended;
}

Ended runClient(const std::string& client, const std::vector<std::string>& args, int limitSeconds, bool recordLines) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wizardMs(limitSeconds));
  RunningClient running;
  running.recordLines = recordLines;
  Ended ended;
  if ((ended.error = startClient(client, args, &running, true))) return ended;
  return waitClient(&running, deadline, [](const std::string& line) { writef("%s\n", plainText(line).c_str()); });
}

std::string endedText(const Ended& ended, int limitSeconds) {
  if (ended.timedOut) return "no answer in " + std::to_string(limitSeconds) + " seconds";
  return ended.error.message;
}

}  // namespace zevadaz
