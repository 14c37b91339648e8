#include "process.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <gtest/gtest.h>

#include "test_util.h"

namespace zevadaz {
namespace {

TEST(RunTest, ErrorTexts) {
  struct Case {
    std::vector<std::string> args;
    bool failed;
    std::string text;
  } cases[] = {
      {{"-c", "exit 0"}, false, ""},
      {{"-c", "exit 3"}, true, "exit status 3"},
      {{"-c", "exit 255"}, true, "exit status 255"},
      {{"-c", "kill -TERM $$"}, true, "signal: terminated"},
      {{"-c", "kill -KILL $$"}, true, "signal: killed"},
      {{"-c", "kill -INT $$"}, true, "signal: interrupt"},
  };
  for (const auto& c : cases) {
    Error err = run("sh", c.args);
    EXPECT_EQ(err.failed, c.failed) << c.args[1];
    EXPECT_EQ(err.message, c.text) << c.args[1];
  }
}

TEST(RunTest, StartFailures) {
  Error missing = run("zevadaz-no-such-program", {});
  EXPECT_EQ(missing.message, "\"zevadaz-no-such-program\": executable file not found in $PATH");
  Error absent = run("/nonexistent/zevadaz", {});
  EXPECT_EQ(absent.message, "No such file or directory");
  TempDir dir;
  std::string plain = dir.path() + "/plain";
  std::ofstream(plain) << "not a program\n";
  EXPECT_EQ(run(plain, {}).message, "Permission denied");
}

TEST(RunTest, ChildGetsDefaultSignalsAndEmptyMask) {
  // The program ignores SIGPIPE itself; ignored and blocked signals would survive exec.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old;
  sigaction(SIGPIPE, &ignore, &old);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigprocmask(SIG_BLOCK, &block, &oldMask);
  Error pipe = run("sh", {"-c", "kill -PIPE $$; exit 0"});
  Error usr1 = run("sh", {"-c", "kill -USR1 $$; exit 0"});
  // Held back here while the child starts, never in the child.
  Error term = run("sh", {"-c", "kill -TERM $$; exit 0"});
  sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(pipe.message, "signal: broken pipe");
  EXPECT_EQ(usr1.message, "signal: user defined signal 1");
  EXPECT_EQ(term.message, "signal: terminated");
}

TEST(TerminatingSignalsHeldTest, HeldUntilItEnds) {
  static volatile sig_atomic_t delivered = 0;
  struct sigaction count = {}, old;
  count.sa_handler = [](int) { delivered = delivered + 1; };
  sigaction(SIGTERM, &count, &old);
  sigset_t before, after;
  sigprocmask(SIG_SETMASK, nullptr, &before);
  {
    TerminatingSignalsHeld held;
    raise(SIGTERM);
    EXPECT_EQ(delivered, 0);
  }
  EXPECT_EQ(delivered, 1);
  sigprocmask(SIG_SETMASK, nullptr, &after);
  for (int signo : {SIGINT, SIGQUIT, SIGHUP, SIGTERM})
    EXPECT_EQ(sigismember(&after, signo), sigismember(&before, signo)) << signo;
  sigaction(SIGTERM, &old, nullptr);
}

TEST(RunCapturedTest, CapturesOnlyStandardOutput) {
  Captured c = runCaptured("sh", {"-c", "printf 'out'; echo err >&2; cat; printf ' end'; exit 4"});
  EXPECT_EQ(c.output, "out end");  // cat read the null device
  EXPECT_EQ(c.error.message, "exit status 4");
}

TEST(RunCapturedTest, CapturesStandardErrorWhenAsked) {
  Captured c = runCaptured("sh", {"-c", "echo out; echo err >&2; echo end"}, ErrorStream::kCapture);
  EXPECT_EQ(c.output, "out\nerr\nend\n");
  EXPECT_FALSE(c.error);
}

TEST(RunCollectingErrorsTest, ShowsOutputAndCollectsErrors) {
  Captured c;
  // Standard output and input stay the program's own.
  ScopedStdin input("typed\n");
  std::string shown = captureStdout([&c] {
    c = runCollectingErrors("sh", {"-c", "echo out; echo err >&2; read line; echo \"$line\"; exit 3"});
  });
  EXPECT_EQ(shown, "out\ntyped\n");
  EXPECT_EQ(c.output, "err\n");
  EXPECT_EQ(c.error.message, "exit status 3");
  EXPECT_TRUE(c.started);
}

TEST(RunCapturedTest, LargeOutputIsKeptUpToTheLimit) {
  // The rest is read, so the child ends as it would; that some was dropped is said.
  std::string more = std::to_string(kCaptureLimit + 3000000), less = std::to_string(kCaptureLimit - 1);
  Captured c = runCaptured(
      "sh", {"-c", "head -c " + more + " /dev/zero; head -c " + more + " /dev/zero >&2; echo done >&2"},
      ErrorStream::kSeparate, 20000);
  EXPECT_FALSE(c.error);
  EXPECT_FALSE(c.timedOut);
  EXPECT_TRUE(c.cut);
  EXPECT_EQ(c.output, std::string(kCaptureLimit, '\0'));
  EXPECT_EQ(c.errors, std::string(kCaptureLimit, '\0'));
  Captured whole = runCaptured("sh", {"-c", "head -c " + less + " /dev/zero"}, ErrorStream::kDiscard, 20000);
  EXPECT_FALSE(whole.cut);
  EXPECT_EQ(whole.output.size(), kCaptureLimit - 1);
}

TEST(RunCapturedTest, TimeLimit) {
  struct Case {
    const char* script;
    bool timedOut;
    std::string output;
    std::string error;
  } cases[] = {
      {"echo done", false, "done\n", ""},
      {"echo partial; exec sleep 30", true, "partial\n", "signal: killed"},
      // Its output closed, it still runs: it is ended all the same.
      {"exec >&-; exec sleep 30", true, "", "signal: killed"},
      {"exit 3", false, "", "exit status 3"},
  };
  for (const Case& c : cases) {
    auto start = std::chrono::steady_clock::now();
    Captured r = runCaptured("sh", {"-c", c.script}, ErrorStream::kDiscard, 300);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.timedOut, c.timedOut) << c.script;
    EXPECT_EQ(r.output, c.output) << c.script;
    EXPECT_EQ(r.error.message, c.error) << c.script;
    EXPECT_LT(seconds, 5) << c.script;
    EXPECT_GE(seconds, c.timedOut ? 0.29 : 0) << c.script;
  }
  // Reaped: no child is left to wait for.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(WaitChildForTest, EndsAChildStillRunningAtTheLimit) {
  struct Case {
    const char* script;
    bool timedOut;
    std::string error;
    double atLeast;  // seconds
  } cases[] = {
      {"exit 2", false, "exit status 2", 0},
      {"exec sleep 30", true, "signal: terminated", 0.3},
      // SIGTERM ignored: killed once the grace has passed.
      {"trap '' TERM; while :; do sleep 0.05; done", true, "signal: killed", 0.6},
  };
  for (const Case& c : cases) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    ASSERT_FALSE(startChild("sh", {"-c", c.script}, &pid)) << c.script;
    Ended ended = waitChildFor(pid, 300, 300);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(ended.timedOut, c.timedOut) << c.script;
    EXPECT_EQ(ended.error.message, c.error) << c.script;
    EXPECT_GE(seconds, c.atLeast) << c.script;
    EXPECT_LT(seconds, 5) << c.script;
  }
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // all reaped
}

TEST(EndForegroundChildTest, SaysSigtermAgainEachSecondOfTheGrace) {
  // A child that misses the first SIGTERM (a shell that lost its trap) ends
  // on the next, well before the grace's SIGKILL.
  TempDir dir;
  std::string said = dir.path() + "/said-again";
  std::string script = "n=0; trap 'n=$((n+1)); [ $n -lt 2 ] || { touch \"" + said +
                       "\"; exit 7; }' TERM; touch \"" + dir.path() + "/ready\"; while :; do sleep 0.05; done";
  std::thread running([&] { run("sh", {"-c", script}); });
  for (int waited = 0; waited < 5000 && !exists(dir.path() + "/ready"); waited += 10) usleep(10000);
  auto start = std::chrono::steady_clock::now();
  endForegroundChild(4000);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  running.join();
  EXPECT_TRUE(exists(said));
  EXPECT_LT(seconds, 3.0);
}

TEST(RunTest, EnvironmentAdditionsReplaceTheirNamesOnly) {
  ScopedEnv replaced("ZEVADAZ_A", "old"), kept("ZEVADAZ_B", "kept");
  Captured c = runCaptured("sh", {"-c", "env | grep '^ZEVADAZ_' | sort"}, ErrorStream::kDiscard, kNoTimeLimit,
                           {"ZEVADAZ_A=new", "ZEVADAZ_C=added"});
  EXPECT_EQ(c.output, "ZEVADAZ_A=new\nZEVADAZ_B=kept\nZEVADAZ_C=added\n");
}

TEST(LookPathTest, FirstAbsoluteExecutableRegularFile) {
  TempDir dir;
  std::string a = dir.path() + "/a", b = dir.path() + "/b", c = dir.path() + "/c";
  for (const std::string& d : {a, b, c}) mkdir(d.c_str(), 0700);
  mkdir((a + "/tool").c_str(), 0700);  // a directory is not a program
  writeFile(b + "/tool", "#!/bin/sh\n", 0644);  // not executable
  writeFile(c + "/tool", "#!/bin/sh\n", 0755);
  ScopedEnv path("PATH", a + ":" + b + ":" + c);
  EXPECT_EQ(lookPath("tool"), c + "/tool");
  EXPECT_EQ(lookPath("none"), "");
}

TEST(LookPathTest, SkipsRelativeEntries) {
  TempDir dir;
  writeFile(dir.path() + "/tool", "#!/bin/sh\n", 0755);
  ScopedCwd cwd(dir.path());
  for (const char* entry : {"", ".", "::", "./"}) {
    ScopedEnv path("PATH", entry);
    EXPECT_EQ(lookPath("tool"), "") << "PATH=" << entry;
  }
}

}  // namespace
}  // namespace zevadaz
