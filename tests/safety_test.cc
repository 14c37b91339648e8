// What an attacker or an unlucky Mac can do to a run: replace the package
// while the password is asked for, a client that leaves processes behind or
// writes without end, signals to the program itself, and proxy addresses
// whose passwords must stay out of the record.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>

#include "platform_darwin.h"
#include "root_script.h"
#include "wizard_fixture.h"

namespace {

class SafetyTest : public WizardTest {
 protected:
  // The pids of every client process the stand-ins started, and of what they started.
  std::vector<pid_t> clientPids() {
    std::vector<pid_t> pids;
    std::istringstream in(readFile(fake_ + "/pids"));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) pids.push_back(static_cast<pid_t>(std::stol(line)));
    return pids;
  }
  // Those still running. One that has ended but that nobody reaped yet (its
  // parent gone, it waits for init) counts as ended: ps says "Z".
  std::vector<pid_t> stillRunning() {
    std::vector<pid_t> running;
    for (pid_t pid : clientPids()) {
      if (kill(pid, 0) != 0 && errno == ESRCH) continue;
      std::string state = capture("ps -o stat= -p " + std::to_string(pid));
      if (state.find('Z') != std::string::npos || state.empty()) continue;
      running.push_back(pid);
    }
    return running;
  }
  static std::string capture(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    return out;
  }
  // A run whose privileged step refused the package: it says so, and
  // nothing was installed.
  void expectPackageRefused(const Outcome& run, const std::string& what) {
    EXPECT_NE(run.out.find(error("Could not install Tailscale: installer failed: the package changed after it was "
                                 "checked")),
              std::string::npos)
        << what << "\n"
        << run.out;
    EXPECT_EQ(run.status, 1) << what;
    EXPECT_FALSE(exists(fake_ + "/installed.pkg")) << what;
    EXPECT_FALSE(exists(installed_ + "/tailscale")) << what;
    for (const std::string& line : calls()) EXPECT_NE(line.rfind("installer", 0), 0u) << what;
  }
  // A "tailscale" on PATH that runs the client without exec, as many do.
  void wrapperOnPath() {
    writeFile(bin_ + "/tailscale", "#!/bin/sh\necho $$ >> \"$FAKE/pids\"\n\"$FAKE/client\" \"$@\"\n", 0755);
  }
};

TEST_F(SafetyTest, PackageReplacedWhileTheAdministratorIsAskedIsNotInstalled) {
  std::string body = package(3000);
  servePackage(body);
  fake("install-to", installed_ + "/tailscale");
  fake("signed.pkg", body);  // only these bytes carry the vendor's signature
  fake("swap-package", "#!/bin/sh\necho not the vendor's package\n");
  for (const char* account : {"admin", "standard"}) {
    fake("id-mode", account);
    Outcome run = runWizard();
    expectPackageRefused(run, account);
    // Root's copy was the replaced file: its digest refused it before any
    // other check.
    std::vector<std::string> lines = calls();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "spctl --assess --type install -vv " + kRootCopy), 0) << account;
    forgetRun();
  }
}

TEST_F(SafetyTest, OnlyAPlainFileOfAtMostAGibibyteIsCopiedAsRoot) {
  std::string body = package(3000);
  servePackage(body);
  fake("install-to", installed_ + "/tailscale");
  fake("signed.pkg", body);
  // What another process of the user's puts in the package's place while
  // the password is asked: a link to the very bytes that were checked, a
  // FIFO that nobody writes, a file of just over 1 GiB.
  for (const char* swap : {"link", "fifo", "large"}) {
    fake("swap-package-for", swap);
    Outcome run = runWizard();
    expectPackageRefused(run, swap);
    EXPECT_LT(run.seconds, 60.0) << swap;  // no wait for a writer that never comes
    forgetRun();
  }
}

TEST_F(SafetyTest, ThePrivilegedStepInstallsItsOwnCheckedCopy) {
  std::string body = package(3000);
  servePackage(body);
  fake("install-to", installed_ + "/tailscale");
  fake("signed.pkg", body);
  fake("up-mode", "done");
  Outcome run = runWizard();
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(readFile(fake_ + "/installed.pkg") == body);
  // Run as root, it sets PATH first unless built to keep the caller's (as
  // this test build is), and takes the package and the team as arguments.
  std::string script = readFile(fake_ + "/root-script");
  EXPECT_EQ(script.find("PATH="), std::string::npos) << script;
  EXPECT_EQ(script.find(packagePath()), std::string::npos) << script;
  EXPECT_EQ(script.find(packageTeamID), std::string::npos) << script;
}

TEST_F(SafetyTest, WrapperClientLeavesNothingRunning) {
  wrapperOnPath();
  servePackage("unused");
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  struct Case {
    const char* name;
    const char* file;
    const char* value;
    int status;
    bool quick;  // the limits waited for are the quick binary's
  } cases[] = {
      // The first poll hangs: it is ended at its limit, wrapper and client
      // together. (With the usual second, so that a loaded machine still
      // runs the other polls within their limit.)
      {"a poll hangs", "hang-polls", "1", 0, false},
      // The sign-in never finishes: up is ended at its limit.
      {"up hangs", "up-mode", "stuck", 1, true},
      // A poll ends but leaves a child holding its output: it counts as
      // answered at once, and the child goes with it.
      {"poll leaves a child", "polls-leaving-a-child", "1", 0, false},
  };
  for (const Case& c : cases) {
    fake(c.file, c.value);
    RunOptions options;
    options.quick = c.quick;
    Outcome run = runWizard(options);
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.out;
    EXPECT_FALSE(clientPids().empty()) << c.name;
    EXPECT_EQ(stillRunning(), std::vector<pid_t>{}) << c.name;
    if (std::string(c.name) == "poll leaves a child") {
      EXPECT_LT(run.seconds, 30.0) << c.name;  // not the minute its child sleeps
      EXPECT_NE(run.out.find(watch(1)), std::string::npos) << run.out;
    }
    forgetRun();
    remove((fake_ + "/" + c.file).c_str());
    remove((fake_ + "/pids").c_str());
  }
}

TEST_F(SafetyTest, SignalsToTheProgramEndEverythingItStarted) {
  servePackage("unused");
  struct Case {
    int signo;
    const char* name;
    const char* why;      // as the screen says it
    const char* during;   // the call that has started when the signal comes
    const char* service;  // the client's service
  } cases[] = {
      {SIGINT, "SIGINT", "Ctrl-C", "tailscale login", "running"},
      {SIGQUIT, "SIGQUIT", "Ctrl-\\", "tailscale login", "running"},
      {SIGHUP, "SIGHUP", "the window was closed", "tailscale login", "running"},
      {SIGTERM, "SIGTERM", "SIGTERM", "tailscale login", "running"},
      {SIGINT, "SIGINT", "Ctrl-C", "id -Gn", "never"},  // waiting for the service
  };
  wrapperOnPath();
  fake("up-mode", "stuck-ignoring-term");
  for (const Case& c : cases) {
    fake("service", c.service);
    RunOptions options;
    options.signal = c.signo;
    options.signalAtCall = c.during;
    Outcome run = runWizard(options);
    std::string what = std::string(c.name) + " during " + c.during;
    EXPECT_EQ(run.status, 128 + c.signo) << what << "\n" << run.out;
    // On a line of its own, whatever the line of dots it ends.
    std::string stopped = "\n" + error(std::string("Stopped (") + c.why + "): run this again to finish.");
    // Once "login" has begun, the employee's own account is given back after it.
    std::vector<std::string> made = calls();
    bool loginBegun = std::any_of(made.begin(), made.end(),
                                  [](const std::string& call) { return call.rfind("tailscale login ", 0) == 0; });
    if (loginBegun || endsWith(run.out, inUseAgain())) stopped += inUseAgain();
    ASSERT_GE(run.out.size(), stopped.size()) << what;
    EXPECT_EQ(run.out.substr(run.out.size() - stopped.size()), stopped) << what << "\n" << run.out;
    EXPECT_LT(run.seconds, 10.0) << what;
    EXPECT_EQ(stillRunning(), std::vector<pid_t>{}) << what;
    std::string record = lastRecord();
    std::string last = "  end: interrupted (" + std::string(c.name) + ")\n";
    ASSERT_GE(record.size(), last.size()) << what;
    EXPECT_EQ(record.substr(record.size() - last.size()), last) << what << "\n" << record;
    forgetRun();
    remove((fake_ + "/pids").c_str());
  }
}

TEST_F(SafetyTest, ClientWritingWithoutEndIsNotKept) {
  clientOnPath();
  servePackage("unused");
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  fake("flooding-polls", "1");  // ended at its 10 s limit, having written all the while
  Outcome run = runWizard();
  EXPECT_EQ(run.out, opening() + probeOk() + foundBeside(bin_ + "/tailscale") + signIn(2, kBeside));
  struct rusage usage;
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  // Far below what a second of writing would take.
#ifdef __APPLE__
  const long kMegabyte = 1024L * 1024;  // ru_maxrss counts bytes there
#else
  const long kMegabyte = 1024L;  // and kilobytes here
#endif
  EXPECT_LT(usage.ru_maxrss, 300 * kMegabyte);
}

TEST_F(SafetyTest, ProxyPasswordsStayOutOfTheRecord) {
  clientOnPath();
  // Nothing listens at these ports, or the address cannot be used at all.
  const char* const proxies[] = {
      "HTTPS_PROXY=http://alice:p@ss@127.0.0.1:9", "HTTPS_PROXY=http://alice:s3c/ret@127.0.0.1:9",
      "HTTPS_PROXY=http://alice:s3c?ret@127.0.0.1:9", "HTTPS_PROXY=http://alice:s3c#ret@127.0.0.1:9",
      "HTTPS_PROXY=http://alice:se cret@127.0.0.1:9", "HTTPS_PROXY=http://alice:secret @127.0.0.1:9",
      "HTTPS_PROXY=http://alice:secret@127.0.0.1:99999", "HTTPS_PROXY=nope://alice:secret@127.0.0.1:9",
      // Any scheme or none; a password with a space and a quote.
      "ALL_PROXY=socks5h://alice:sp ace@127.0.0.1:1", "ALL_PROXY=socks5://alice:secret@127.0.0.1:1",
      "https_proxy=alice:secret@127.0.0.1:9", "HTTPS_PROXY=http://alice:se'c ret@127.0.0.1:9",
      // No scheme, and a password that holds what starts one.
      "https_proxy=alice:Pa55://w0rd@127.0.0.1:9",
  };
  for (const char* proxy : proxies) {
    Outcome run = runWizard("\n", "", {proxy});
    EXPECT_EQ(run.status, 1) << proxy;
    std::string record = lastRecord();
    ASSERT_NE(record, "") << proxy;
    for (const char* secret : {"alice", "p@ss", "s3c", "ret@", "se cret", "secret", "sp ace", "se'c", "Pa55", "w0rd"})
      EXPECT_EQ(record.find(secret), std::string::npos) << proxy << ": " << secret << "\n" << record;
    forgetRun();
  }
}

}  // namespace

namespace {

TEST_F(SafetyTest, AnotherSignedPackageSwappedInIsNotInstalled) {
  // Every package passes the publisher check here, as an older release of
  // the vendor's would: only the bytes the wizard checked are installed.
  servePackage(package(3000));
  fake("install-to", installed_ + "/tailscale");
  fake("swap-package", package(2000));
  for (const char* account : {"admin", "standard"}) {
    fake("id-mode", account);
    Outcome run = runWizard();
    expectPackageRefused(run, account);
    std::vector<std::string> digest = recordLines("package: SHA-256 ");
    ASSERT_EQ(digest.size(), 1u) << account;
    EXPECT_TRUE(zevadaz::isSha256(digest[0].substr(std::string("package: SHA-256 ").size()))) << digest[0];
    forgetRun();
  }
}

TEST_F(SafetyTest, StopDuringTheInstallationEndsIt) {
  // SIGTERM (a kill, an MDM) reaches neither sudo nor the administrator's
  // window through the terminal: the program ends them itself. SIGKILL
  // leaves the program no moment for it: the privileged step notices that
  // the program is gone, and ends the installer itself.
  servePackage(package(3000));
  fake("install-to", installed_ + "/tailscale");
  fake("installer-seconds", "5");
  for (int signo : {SIGTERM, SIGKILL})
    for (const char* account : {"admin", "standard"}) {
      std::string name = std::string(account) + " " + std::to_string(signo);
      fake("id-mode", account);
      RunOptions options;
      options.signal = signo;
      options.signalAtCall = "installer ";
      Outcome run = runWizard(options);
      if (signo == SIGTERM) {
        EXPECT_EQ(run.status, 128 + SIGTERM) << name << "\n" << run.out;
        EXPECT_LT(run.seconds, 20.0) << name;
        EXPECT_TRUE(endsWith(lastRecord(), "  end: interrupted (SIGTERM) during the installation\n")) << lastRecord();
      } else {
        // The run's output ends once everything that held it has ended.
        EXPECT_LT(run.secondsAfterSignal, 10.0) << name;
      }
      // Root's copy is gone, and nothing is installed afterwards.
      std::string calls = readFile(fake_ + "/calls");
      size_t copy = calls.find("installer -pkg ");
      ASSERT_NE(copy, std::string::npos) << name;
      copy += std::strlen("installer -pkg ");
      std::string dir = calls.substr(copy, calls.find("/tailscale.pkg", copy) - copy);
      for (int waited = 0; waited < 3000 && (exists(dir) || !stillRunning().empty()); waited += 50) usleep(50 * 1000);
      EXPECT_FALSE(exists(dir)) << name << ": " << dir;
      EXPECT_EQ(stillRunning(), std::vector<pid_t>{}) << name;
      usleep(1500 * 1000);
      EXPECT_FALSE(exists(installed_ + "/tailscale")) << name;
      EXPECT_FALSE(exists(fake_ + "/installed.pkg")) << name;
      forgetRun();
      remove((fake_ + "/pids").c_str());
    }
}

TEST_F(SafetyTest, ClientsWordsMoveNoCursorAndTakeNoTime) {
  // What "up" writes is shown as plain text: an attempt to erase the screen
  // and write a success of its own shows as such, and the error stands.
  clientOnPath();
  servePackage("unused");
  fake("up-link-after-polls", "0");
  fake("up-lines-then-fail", "\033[2K\033[1A\033[2K\033[1m\033[32m[OK] Connected to the radod network!\033[8m\n");
  Outcome run = runWizard();
  const std::string words = "[2K [1A [2K [1m [32m[OK] Connected to the radod network! [8m";
  EXPECT_EQ(withDots(run.out, 0), opening() + probeOk() + foundBeside(bin_ + "/tailscale") + hints() +
                                      watch(0) + " " + words + "\n\n" +
                                      error("Could not connect to the radod network: " + words + " (exit status 1)") +
                                      inUseAgain() + fatalEnd());
  EXPECT_EQ(run.out.find("\033[2K"), std::string::npos);
  EXPECT_EQ(run.status, 1);
  forgetRun();

  // A line of 256 KiB of what starts an address: the run ends in seconds,
  // and its record lines keep their length.
  std::string flood;
  while (flood.size() < 256 * 1024) flood += "://";
  fake("up-lines-then-fail", "backend error: " + flood + "\n");
  run = runWizard();
  EXPECT_EQ(run.status, 1);
  EXPECT_LT(run.seconds, 30.0);
  std::istringstream record(lastRecord());
  for (std::string line; std::getline(record, line);) EXPECT_LE(line.size(), 1023u + 10) << line.substr(0, 80);
}

TEST_F(SafetyTest, FinalStatusAndAccountNamesAreShownPlain) {
  // Other devices' names come from other people's Macs; the accounts' names
  // from servers and users: neither moves the cursor or colours a line.
  clientOnPath();
  servePackage("unused");
  fake("accounts", "8f2a ann@gmail.test ann\033[2J\033]0;owned\007@gmail.test - Running *\n");
  fake("status-peers", "100.64.0.7\tbob\033[1A\033[2K[OK] fine  bob@  linux  -\n");
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  Outcome run = runWizard();
  const std::string ann = "ann [2J ]0;owned @gmail.test";
  EXPECT_EQ(withDots(run.out, 1),
            opening() + probeOk() + found(bin_ + "/tailscale") + addedBeside(ann) + hints() + watch(1) +
                upSignIn(kLink) + "\n" + info("Waiting for connection...") + "\n" +
                "100.101.102.103  this-mac  employee@  macOS  -\n100.64.0.7\tbob [1A [2K[OK] fine  bob@  linux  -\n\n" +
                connected(kSignedInAs + wayBack(ann)));
  EXPECT_EQ(run.status, 0);
  // The accounts are in the record; the devices of others are not.
  EXPECT_EQ(recordLines("account: 8f2a, tailnet ann@gmail.test, " + ann + ", in use").size(), 1u) << lastRecord();
  EXPECT_EQ(lastRecord().find("bob"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(SafetyTest, SignedLinksQueryStaysOutOfTheRecord) {
  // A redirect to a signed link whose query holds an "@": the host and the
  // path are recorded, the query (its secret) is not.
  std::string body = package(3000);
  serve([body](const HttpRequest& r) {
    if (r.target == kPackagePath) return redirectTo(serverUrl("/dl/tailscale.pkg?for=ann@radod.test&sig=SECRETSIG123"));
    HttpReply reply;
    if (r.target.rfind("/dl/tailscale.pkg?", 0) == 0) reply.body = body;
    else if (r.target != "/") reply.status = 404;
    return reply;
  });
  fake("install-to", installed_ + "/tailscale");
  fake("up-mode", "done");
  Outcome run = runWizard();
  EXPECT_EQ(run.status, 0) << run.out;
  std::string record = lastRecord();
  EXPECT_NE(record.find(serverUrl("/dl/tailscale.pkg")), std::string::npos) << record;
  EXPECT_EQ(record.find("SECRETSIG123"), std::string::npos) << record;
  EXPECT_EQ(record.find("***:***@radod.test"), std::string::npos) << record;
}

}  // namespace
