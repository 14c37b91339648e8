#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "descriptor.h"

extern char** environ;

namespace zevadaz {

namespace {

// RAII holders for the spawn attribute objects.
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() {
    posix_spawnattr_init(&attr);
    // The program ignores SIGPIPE for itself (write failures are ignored);
    // an ignored signal survives exec, so children get the default back,
    // and no blocked signals.
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

// Resolves `path` as the shell would: names without a slash come from PATH.
Error resolve(const std::string& path, std::string* resolved) {
  if (path.find('/') != std::string::npos) {
    *resolved = path;
    return Error::none();
  }
  *resolved = lookPath(path);
  if (resolved->empty()) return Error::fail("\"" + path + "\": executable file not found in $PATH");
  return Error::none();
}

// The name of an environment entry "NAME=value".
std::string envName(const char* entry) {
  const char* eq = strchr(entry, '=');
  return eq ? std::string(entry, static_cast<size_t>(eq - entry)) : std::string(entry);
}

// The process groups started with a group of their own and not yet ended
// (0: a free place). Read by endAllGroups, which may run in a signal handler.
constexpr int kMaxGroups = 16;
volatile sig_atomic_t liveGroups[kMaxGroups];

void rememberGroup(pid_t group) {
  for (volatile sig_atomic_t& g : liveGroups)
    if (g == 0) {
      g = group;
      return;
    }
}

void forgetGroup(pid_t group) {
  for (volatile sig_atomic_t& g : liveGroups)
    if (g == group) g = 0;
}

// Reaps the child `pid` when it has ended; true then, or when it is no
// child of ours (any more). Safe in a signal handler.
bool reapedNow(pid_t pid) {
  int status;
  pid_t rc;
  while ((rc = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  return rc != 0;
}

// Whether any process is left in `group`. Its leader, a child of ours, is
// reaped first when it has ended: a zombie counts as a member of its group.
// Safe in a signal handler.
bool groupLives(pid_t group) {
  reapedNow(group);
  return kill(-group, 0) == 0 || errno == EPERM;
}

// Sleeps 10 ms, with a call that is safe in a signal handler.
void pause10ms() {
  struct timespec tick = {0, 10 * 1000000};
  nanosleep(&tick, nullptr);
}

Error spawn(const std::string& path, const std::vector<std::string>& args,
            const posix_spawn_file_actions_t* actions, pid_t* pid, const EnvAdditions& env = {},
            bool ownGroup = false) {
  // Those left to run on their own are not left as zombies.
  reapDetached();
  std::string resolved;
  if (Error err = resolve(path, &resolved)) return err;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    std::string name = envName(*e);
    bool replaced = std::any_of(env.begin(), env.end(), [&name](const std::string& a) { return envName(a.c_str()) == name; });
    if (!replaced) envp.push_back(*e);
  }
  for (const std::string& a : env) envp.push_back(const_cast<char*>(a.c_str()));
  envp.push_back(nullptr);
  SpawnAttr attr;
  if (ownGroup) {
    // The leader of a new group: a limit, or the program's end, reaches
    // everything it starts (a wrapper script's client, a forked helper).
    posix_spawnattr_setpgroup(&attr.attr, 0);
    short flags = 0;
    posix_spawnattr_getflags(&attr.attr, &flags);
    posix_spawnattr_setflags(&attr.attr, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
  }
  // Our own lines must reach the terminal before the child's.
  fflush(stdout);
  // A signal that ends the program ends every group it remembers: none may
  // come between the group's start and its place in the list. The child
  // itself starts with no signal blocked (SpawnAttr).
  TerminatingSignalsHeld held;
  int rc = posix_spawn(pid, resolved.c_str(), actions, &attr.attr, argv.data(), envp.data());
  if (rc != 0) return Error::fail(strerror(rc));
  if (ownGroup) rememberGroup(*pid);
  return Error::none();
}

// The error for a wait status: none for exit status 0.
Error exitError(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code == 0) return Error::none();
    return Error::fail("exit status " + std::to_string(code));
  }
  if (WIFSIGNALED(status)) return Error::fail(signalText(WTERMSIG(status)));
  return Error::fail("unexpected wait status " + std::to_string(status));
}

}  // namespace

long msUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max<long>(0, static_cast<long>(left.count()));
}

namespace {

// Waits for `pid` until `deadline`; false, with the child still running,
// when the deadline came first.
bool waitChildUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, Error* result) {
  for (;;) {
    int status = 0;
    pid_t rc = waitpid(pid, &status, WNOHANG);
    if (rc == pid) {
      *result = exitError(status);
      return true;
    }
    if (rc < 0 && errno != EINTR) {
      *result = Error::fail(strerror(errno));
      return true;
    }
    if (msUntil(deadline) == 0) return false;
    // The output is all in; the child is ending or has closed it early.
    struct timespec tick = {0, 10 * 1000000};
    nanosleep(&tick, nullptr);
  }
}

}  // namespace

sigset_t terminatingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) sigaddset(&set, signo);
  return set;
}

TerminatingSignalsHeld::TerminatingSignalsHeld() {
  sigset_t set = terminatingSignals();
  sigprocmask(SIG_BLOCK, &set, &saved_);
}

TerminatingSignalsHeld::~TerminatingSignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

std::string lookPath(const std::string& name) {
  const char* env = getenv("PATH");
  std::string dirs = env ? env : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    // A relative entry (empty means ".") would run whatever the current
    // directory holds; skip those.
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = dir + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

std::string resolvedPath(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), free);
  return real ? std::string(real.get()) : path;
}

Error startChild(const std::string& path, const std::vector<std::string>& args, pid_t* pid,
                 const EnvAdditions& env, bool ownGroup) {
  return spawn(path, args, nullptr, pid, env, ownGroup);
}

namespace {

// The children left to run on their own and not reaped yet.
std::vector<pid_t>& detached() {
  static std::vector<pid_t> pids;
  return pids;
}

}  // namespace

void reapDetached() {
  std::vector<pid_t>& pids = detached();
  pids.erase(std::remove_if(pids.begin(), pids.end(), reapedNow), pids.end());
}

Error startDetached(const std::string& path, const std::vector<std::string>& args, pid_t* pid) {
  if (Error err = spawn(path, args, nullptr, pid)) return err;
  detached().push_back(*pid);
  return Error::none();
}

Error startChildPiped(const std::string& path, const std::vector<std::string>& args, pid_t* pid, Descriptor* output,
                      const EnvAdditions& env, bool ownGroup) {
  Descriptor readEnd, writeEnd;
  if (Error err = makePipe(&readEnd, &writeEnd)) return err;
  FileActions fa;
  posix_spawn_file_actions_adddup2(&fa.actions, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa.actions, writeEnd.get(), STDERR_FILENO);
  if (Error err = spawn(path, args, &fa.actions, pid, env, ownGroup)) return err;
  *output = std::move(readEnd);
  return Error::none();
}

std::string signalText(int signo) {
  switch (signo) {
    case SIGHUP: return "signal: hangup";
    case SIGINT: return "signal: interrupt";
    case SIGQUIT: return "signal: quit";
    case SIGILL: return "signal: illegal instruction";
    case SIGTRAP: return "signal: trace/breakpoint trap";
    case SIGABRT: return "signal: aborted";
    case SIGBUS: return "signal: bus error";
    case SIGFPE: return "signal: floating point exception";
    case SIGKILL: return "signal: killed";
    case SIGUSR1: return "signal: user defined signal 1";
    case SIGSEGV: return "signal: segmentation fault";
    case SIGUSR2: return "signal: user defined signal 2";
    case SIGPIPE: return "signal: broken pipe";
    case SIGALRM: return "signal: alarm clock";
    case SIGTERM: return "signal: terminated";
    default: return "signal: " + std::to_string(signo);
  }
}

Error waitChild(pid_t pid) {
  int status = 0;
  pid_t rc;
  do {
    rc = waitpid(pid, &status, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return Error::fail(strerror(errno));
  return exitError(status);
}

bool reapIfEnded(pid_t pid, Error* result) { return waitChildUntil(pid, std::chrono::steady_clock::now(), result); }

bool startedOwnGroup(pid_t pid) {
  for (const volatile sig_atomic_t& g : liveGroups)
    if (g == pid) return true;
  return false;
}

// How long a group killed with SIGKILL is given to be gone, at most: only
// a process stuck in the kernel takes any time.
constexpr long kKilledMs = 1000;

// The one way every stop ends what it stops: `signal(signo)` sends signo to
// each target still alive, and tells whether any was; SIGTERM first (when
// `graceMs` > 0), and SIGKILL to what is left `graceMs` later, each
// followed by a wait, 10 ms at a time, until none is left. Safe in a signal
// handler (no allocation: `signal` is a plain lambda).
template <typename Signal>
void endTargets(Signal signal, long graceMs) {
  for (auto [signo, waitMs] : {std::pair<int, long>{SIGTERM, graceMs}, std::pair<int, long>{SIGKILL, kKilledMs}}) {
    if (waitMs <= 0 || !signal(signo)) continue;
    for (long waited = 0; waited < waitMs && signal(0); waited += 10) pause10ms();
  }
}

void endGroup(pid_t group, long graceMs) {
  endTargets(
      [group](int signo) {
        if (!groupLives(group)) return false;
        if (signo != 0) kill(-group, signo);
        return true;
      },
      graceMs);
  forgetGroup(group);
}

void endAllGroups(long graceMs) {
  endTargets(
      [](int signo) {
        bool any = false;
        for (const volatile sig_atomic_t& g : liveGroups)
          if (g != 0 && groupLives(g)) {
            if (signo != 0) kill(-g, signo);
            any = true;
          }
        return any;
      },
      graceMs);
  for (volatile sig_atomic_t& g : liveGroups) g = 0;
}

Ended waitChildFor(pid_t pid, long limitMs, long graceMs) {
  Ended ended;
  bool group = startedOwnGroup(pid);
  // Everything it started goes with it, or once it has ended.
  pid_t target = group ? -pid : pid;
  auto now = std::chrono::steady_clock::now();
  if (!waitChildUntil(pid, now + std::chrono::milliseconds(std::max(limitMs, 0L)), &ended.error)) {
    ended.timedOut = true;
    // A chance to end cleanly first (the client then leaves its state tidy).
    kill(target, SIGTERM);
    now = std::chrono::steady_clock::now();
    if (!waitChildUntil(pid, now + std::chrono::milliseconds(std::max(graceMs, 0L)), &ended.error)) {
      kill(target, SIGKILL);
      ended.error = waitChild(pid);
    }
  }
  if (group) endGroup(pid, graceMs);
  return ended;
}

namespace {

// The child `run` waits for (0: none), for endForegroundChild.
volatile sig_atomic_t foregroundChild = 0;

}  // namespace

Error run(const std::string& path, const std::vector<std::string>& args) {
  pid_t pid;
  {
    // Known before a signal can ask for it.
    TerminatingSignalsHeld held;
    if (Error err = startChild(path, args, &pid)) return err;
    foregroundChild = pid;
  }
  Error result = waitChild(pid);
  foregroundChild = 0;
  return result;
}

void endForegroundChild(long graceMs) {
  pid_t pid = foregroundChild;
  if (pid <= 0) return;
  // Reaped here once it has ended; not ours any more, it is left alone.
  // SIGTERM is said again each second of the grace: sudo passes each on to
  // the privileged step's shell, and bash was seen to lose a trapped signal.
  int sent = 0, checks = 0;
  endTargets(
      [pid, &sent, &checks](int signo) {
        if (reapedNow(pid)) return false;
        if (signo != 0) {
          kill(pid, signo);
          sent = signo, checks = 0;
        } else if (sent == SIGTERM && ++checks % 100 == 0) {
          kill(pid, SIGTERM);
        }
        return true;
      },
      graceMs);
}

namespace {

// A pipe's read end, where what comes out of it goes, and whether some of
// it was dropped.
struct Collected {
  Descriptor* readEnd;
  std::string* sink;
  bool* cut = nullptr;
};

// Waits up to `waitMs` (-1: without end) for any of `pipes` to be readable,
// and reads once from each that is, into its sink up to kCaptureLimit (the
// rest is read all the same, so the child is not held up, and dropped). A
// pipe at its end, or failing, is taken out. Returns poll's answer.
int readPipes(std::vector<Collected>* pipes, int waitMs) {
  std::vector<struct pollfd> readable;
  for (const Collected& p : *pipes) readable.push_back({p.readEnd->get(), POLLIN, 0});
  int ready = poll(readable.data(), static_cast<nfds_t>(readable.size()), waitMs);
  char buf[16384];
  for (size_t i = readable.size(); ready > 0 && i-- > 0;) {
    if (readable[i].revents == 0) continue;
    ssize_t n = read(readable[i].fd, buf, sizeof buf);
    std::string* sink = (*pipes)[i].sink;
    if (n > 0 && sink->size() + static_cast<size_t>(n) > kCaptureLimit && (*pipes)[i].cut) *(*pipes)[i].cut = true;
    if (n > 0 && sink->size() < kCaptureLimit)
      sink->append(buf, std::min(static_cast<size_t>(n), kCaptureLimit - sink->size()));
    if (n == 0 || (n < 0 && errno != EINTR)) pipes->erase(pipes->begin() + static_cast<long>(i));
  }
  return ready;
}

// Reads what is in `pipes` now, without waiting, and a bounded amount of it.
void drain(std::vector<Collected>* pipes) {
  for (int reads = 0; reads < 256 && !pipes->empty(); ++reads)
    if (readPipes(pipes, 0) <= 0) return;
}

// What TickWhileCaptured asks to be called while a child is waited for.
std::function<void()>& captureTick() {
  static std::function<void()> tick;
  return tick;
}

// Reads each of `pipes` to its end, or until `limitMs` has passed (then sets
// timedOut); then waits for `pid`, killing it when the limit has passed. A
// child in a group of its own counts as ended when it has exited, whatever a
// child of its own still holds open; the rest of its group is then killed.
void collect(std::vector<Collected> pipes, pid_t pid, long limitMs, Captured* result) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(limitMs, 0L));
  bool group = startedOwnGroup(pid), reaped = false;
  while (!pipes.empty()) {
    int waitMs = -1;
    if (limitMs != kNoTimeLimit) {
      waitMs = static_cast<int>(std::min<long>(msUntil(deadline), INT_MAX));
      if (waitMs == 0) {
        result->timedOut = true;
        break;
      }
    }
    // In a group, it is looked at now and then, whether or not its output ends.
    if (group) waitMs = waitMs < 0 ? 50 : std::min(waitMs, 50);
    if (readPipes(&pipes, waitMs) < 0 && errno != EINTR) break;
    if (group && captureTick()) captureTick()();
    if (group && !pipes.empty() && reapIfEnded(pid, &result->error)) {
      reaped = true;
      drain(&pipes);
      break;
    }
  }
  for (const Collected& p : pipes) p.readEnd->reset();
  if (!reaped) {
    if (limitMs == kNoTimeLimit) {
      result->error = waitChild(pid);
    } else if (result->timedOut || !waitChildUntil(pid, deadline, &result->error)) {
      result->timedOut = true;
      kill(group ? -pid : pid, SIGKILL);
      result->error = waitChild(pid);
    }
  }
  if (group) endGroup(pid, 0);
}

// Runs `path` with `args`, the descriptors arranged by `wire` (given the
// write ends of the output pipe and of the error pipe), and collects what it
// writes into them: the output pipe into `output`, the error pipe into `errors`.
template <typename Wire>
Captured runCollecting(const std::string& path, const std::vector<std::string>& args, long limitMs,
                       const EnvAdditions& env, bool ownGroup, Wire wire) {
  Captured result;
  Descriptor readEnd, writeEnd, errorRead, errorWrite;
  if (Error err = makePipe(&readEnd, &writeEnd)) {
    result.error = err;
    return result;
  }
  if (Error err = makePipe(&errorRead, &errorWrite)) {
    result.error = err;
    return result;
  }
  FileActions fa;
  wire(&fa.actions, writeEnd.get(), errorWrite.get());
  pid_t pid;
  // A run with a limit is a group of its own, so that the limit reaches all it starts.
  if (Error err = spawn(path, args, &fa.actions, &pid, env, ownGroup || limitMs != kNoTimeLimit)) {
    result.error = err;
    return result;
  }
  result.started = true;
  // Only the child may hold the write ends now, so end of file means it is done.
  writeEnd.reset();
  errorWrite.reset();
  collect({{&readEnd, &result.output, &result.cut}, {&errorRead, &result.errors}}, pid, limitMs, &result);
  return result;
}

}  // namespace

TickWhileCaptured::TickWhileCaptured(std::function<void()> tick) { captureTick() = std::move(tick); }
TickWhileCaptured::~TickWhileCaptured() { captureTick() = nullptr; }

Captured runCaptured(const std::string& path, const std::vector<std::string>& args, ErrorStream errorStream,
                     long limitMs, const EnvAdditions& env) {
  return runCollecting(path, args, limitMs, env, false,
                       [errorStream](posix_spawn_file_actions_t* fa, int writeEnd, int errorWrite) {
                         posix_spawn_file_actions_addopen(fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
                         posix_spawn_file_actions_adddup2(fa, writeEnd, STDOUT_FILENO);
                         if (errorStream == ErrorStream::kCapture)
                           posix_spawn_file_actions_adddup2(fa, writeEnd, STDERR_FILENO);
                         else if (errorStream == ErrorStream::kSeparate)
                           posix_spawn_file_actions_adddup2(fa, errorWrite, STDERR_FILENO);
                         else
                           posix_spawn_file_actions_addopen(fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
                       });
}

Captured runCollectingErrors(const std::string& path, const std::vector<std::string>& args) {
  // A group of its own: it reads no terminal, and endAllGroups ends it.
  return runCollecting(path, args, kNoTimeLimit, {}, true, [](posix_spawn_file_actions_t* fa, int writeEnd, int) {
    posix_spawn_file_actions_adddup2(fa, writeEnd, STDERR_FILENO);
  });
}

}  // namespace zevadaz
