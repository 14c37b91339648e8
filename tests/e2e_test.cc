// Whole runs of the real binary: a local HTTPS server with a test CA,
// stand-ins for the client and for open, sudo and installer first on PATH,
// a private TMPDIR, and output captured on pipes and compared byte for byte.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "connect_proxy.h"
#include "https_server.h"
#include "settings.h"
#include "test_util.h"

extern char** environ;

namespace {

const std::string kLink = "https://login.radod.test/a/8f2c1e";

int testPort() {
  std::string url = packageServerURL;
  return std::stoi(url.substr(url.rfind(':') + 1));
}

std::string certDir() {
  std::string ca = caBundle;
  return ca.substr(0, ca.rfind('/'));
}

std::string serverUrl(const std::string& path) { return std::string(packageServerURL) + path; }

// The pieces of a transcript, written out independently of the program.
std::string info(const std::string& text) { return "\033[36m[..] " + text + "\033[0m\n"; }
std::string ok(const std::string& text) { return "\033[1m\033[32m[OK] " + text + "\033[0m\n"; }
std::string error(const std::string& text) { return "\033[33m[ERROR] " + text + "\033[0m\n"; }
const std::string kPrompt = "Press Enter to exit...";

std::string opening() {
  return "\033[1m\033[32m\n"
         "  ██████╗  █████╗ ██████╗  ██████╗ ██████╗\n"
         "  ██╔══██╗██╔══██╗██╔══██╗██╔═══██╗██╔══██╗\n"
         "  ██████╔╝███████║██║  ██║██║   ██║██║  ██║\n"
         "  ██╔══██╗██╔══██║██║  ██║██║   ██║██║  ██║\n"
         "  ██║  ██║██║  ██║██████╔╝╚██████╔╝██████╔╝\n"
         "  ╚═╝  ╚═╝╚═╝  ╚═╝╚═════╝  ╚═════╝ ╚═════╝\n"
         "\033[0m\n"
         "\033[36m  Network Connect\033[0m\n\n" +
         info("Checking internet connection...");
}

std::string probeOk() { return ok("Internet connection OK.") + "\n"; }

std::string noInternet() {
  return opening() + error("No internet connection. Please check your network and try again.") + kPrompt;
}

std::string foundAndSignedOut(const std::string& path, bool loggedOut = true) {
  return ok("Tailscale found at " + path) + info("Checking for existing session...") +
         (loggedOut ? ok("Logged out existing session.") : info("No active session — continuing."));
}

std::string hints() {
  return "\n" + info("Connecting to radod network...") + "\n" +
         "  \033[36mA browser will open — sign in with your Authentik account.\033[0m\n"
         "  If no browser opens, use the URL below.\n"
         "\n";
}

std::string watch(int dots) { return "\033[36m[..] Waiting for auth URL\033[0m" + std::string(dots, '.') + "\n"; }

// From the end of `up` to the final status output.
std::string settle() {
  return "\n" + info("Waiting for connection...") + "\n" + "100.101.102.103  this-mac  employee@  macOS  -\n" + "\n";
}

std::string connected() {
  return "\033[1m\033[32m[OK] Connected to the radod network!\033[0m\n"
         "     Visit \033[36m" +
         std::string(dashboardURL) + "\033[0m to get started.\n\n" + kPrompt;
}

std::string signIn(int dots) { return hints() + watch(dots) + "Success.\n" + settle() + connected(); }

std::string progress(long long total) {
  char text[96];
  snprintf(text, sizeof text, "\r    \033[36m%.1f MB\033[0m downloaded", static_cast<double>(total) / 1048576.0);
  return text;
}

// The progress line of a body that arrives in 16 KiB pieces.
std::string progressOf(long long size) {
  std::string out;
  for (long long total = 0; total < size;) {
    total += std::min<long long>(16384, size - total);
    out += progress(total);
  }
  return out;
}

std::string manualPath(const std::string& why) {
  return error("Automatic download failed: " + why) + "\n  \033[36mPlease install Tailscale manually:\033[0m\n" +
         "  → " + manualDownloadURL + "\n\n" + "  Press Enter after Tailscale is installed to continue..." + "\n";
}

std::string upCommand() { return std::string("up --login-server ") + loginServerURL + " --reset"; }

std::string package(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
  return body;
}

struct Outcome {
  std::string out, err;
  int status = -1;  // exit status, or -1 when it did not exit normally
  double seconds = 0;
};

class WizardTest : public testing::Test {
 protected:
  void SetUp() override {
    for (std::string* dir : {&bin_, &installed_, &fake_, &tmp_}) mkdir(dir->c_str(), 0700);
    for (const char* name : {"open", "sudo", "installer"}) install(name, bin_ + "/" + name);
    install("tailscale", fake_ + "/client");
    writeFile(fake_ + "/manual-url", std::string(manualDownloadURL) + "\n");
    writeFile(fake_ + "/calls", "");
  }

  void TearDown() override {
    std::string app = appBundleClientPath;
    remove(app.c_str());
  }

  void install(const std::string& standin, const std::string& to) {
    writeFile(to, readFile(std::string(ZEVADAZ_STANDINS) + "/" + standin), 0755);
  }
  void clientOnPath() { install("tailscale", bin_ + "/tailscale"); }
  void clientInAppBundle(mode_t mode) {
    std::string path = appBundleClientPath;
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
      mkdir(path.substr(0, slash).c_str(), 0755);
    install("tailscale", path);
    chmod(path.c_str(), mode);
  }
  void fake(const std::string& name, const std::string& content) { writeFile(fake_ + "/" + name, content); }

  // The package server: HEAD / answers, GET serves the package.
  void serve(HttpHandler handler, const std::string& cert = "server") {
    server_.reset();  // free the port first
    server_ = std::make_unique<HttpsServer>(testPort(), certDir() + "/" + cert + ".pem",
                                            certDir() + "/" + cert + ".key", std::move(handler));
  }
  void servePackage(const std::string& body) {
    serve([body](const HttpRequest& r) {
      HttpReply reply;
      if (r.target == "/stable/tailscale-latest.pkg") reply.body = body;
      else if (r.target != "/") reply.status = 404;
      return reply;
    });
  }

  std::vector<std::string> calls() {
    std::vector<std::string> lines;
    std::istringstream in(readFile(fake_ + "/calls"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  Outcome runWizard(const std::string& input = "\n", const std::string& typeAfter = "",
                    std::vector<std::string> extraEnv = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      std::string name = entry.substr(0, entry.find('='));
      static const char* const dropped[] = {"PATH", "TMPDIR", "FAKE", "http_proxy", "https_proxy", "HTTP_PROXY",
                                            "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"};
      if (std::find(std::begin(dropped), std::end(dropped), name) == std::end(dropped)) env.push_back(entry);
    }
    env.push_back("PATH=" + bin_ + ":" + installed_ + ":/usr/bin:/bin");
    env.push_back("TMPDIR=" + tmp_);
    env.push_back("FAKE=" + fake_);
    for (const std::string& e : extraEnv) env.push_back(e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Standard input is a pipe; the keys are typed at once, or once the
    // file `typeAfter` names has appeared in $FAKE.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    EXPECT_TRUE(cloexecPipe(in));
    EXPECT_TRUE(cloexecPipe(out));
    EXPECT_TRUE(cloexecPipe(err));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    char* argv[] = {const_cast<char*>(ZEVADAZ_BINARY), nullptr};
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    int rc = posix_spawn(&pid, ZEVADAZ_BINARY, &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    int keyboard = in[1];
    auto type = [&keyboard, &input] {
      if (!input.empty()) (void)!write(keyboard, input.data(), input.size());
      close(keyboard);
      keyboard = -1;
    };
    if (typeAfter.empty()) type();
    Outcome result;
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << ZEVADAZ_BINARY;
      return result;
    }
    // Bounded: a run that hangs is killed and fails the test.
    auto deadline = start + std::chrono::seconds(90);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ADD_FAILURE() << "the run did not end in time; output so far:\n" << result.out;
        kill(pid, SIGKILL);
        break;
      }
      if (keyboard >= 0 && exists(fake_ + "/" + typeAfter)) type();
      poll(fds, 2, keyboard >= 0 ? 50 : static_cast<int>(left.count()));
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[65536];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<size_t>(n));
        } else {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        }
      }
    }
    for (pollfd& f : fds)
      if (f.fd >= 0) close(f.fd);
    if (keyboard >= 0) close(keyboard);
    int status;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
  }

  // The download directory the run made in TMPDIR, or "".
  std::string downloadDir() {
    std::string found;
    std::unique_ptr<FILE, int (*)(FILE*)> ls(popen(("ls " + tmp_).c_str(), "r"), pclose);
    char line[512];
    while (fgets(line, sizeof line, ls.get())) found = tmp_ + "/" + std::string(line, strcspn(line, "\n"));
    return found;
  }

  TempDir root_;
  std::string bin_ = root_.path() + "/bin", installed_ = root_.path() + "/installed", fake_ = root_.path() + "/fake",
              tmp_ = root_.path() + "/tmp";
  std::unique_ptr<HttpsServer> server_;
};

TEST_F(WizardTest, ClientFoundSignsInOnFirstPoll) {
  clientOnPath();
  fake("status.json", R"({"BackendState":"NeedsLogin","AuthURL":")" + kLink + "\"}\n");
  servePackage("unused");
  Outcome run = runWizard();
  std::string client = bin_ + "/tailscale";
  EXPECT_EQ(run.out, opening() + probeOk() + foundAndSignedOut(client) + signIn(1));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(calls(), (std::vector<std::string>{"tailscale logout", "tailscale " + upCommand(),
                                               "tailscale status --json", "open " + kLink, "tailscale status"}));
  // The probe was one HEAD of the server's root, identified as libcurl.
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[0].target, "/");
  EXPECT_EQ(requests[0].headers["user-agent"].rfind("libcurl/", 0), 0u);
  EXPECT_EQ(downloadDir(), "");  // nothing downloaded, nothing left behind
}

TEST_F(WizardTest, PollsUntilAUsableLinkAppears) {
  clientOnPath();
  fake("logout-status", "1");
  fake("status-json-exit", "1");  // the link counts whatever the exit status
  const char* const documents[] = {
      "",
      R"({"AuthURL":""})",
      R"({"AuthURL":null})",
      R"({"AuthURL":42})",
      R"({"AuthURL":"https://login.radod.test/a/early"} trailing)",
      R"([{"AuthURL":"https://login.radod.test/a/array"}])",
      R"({"AuthURL":"-a Terminal"})",
      R"({"AuthURL":"file:///etc/passwd"})",
  };
  int poll = 0;
  for (const char* doc : documents) fake("status-" + std::to_string(++poll) + ".json", doc);
  fake("status.json", R"({"authurl":")" + kLink + "\"}");
  servePackage("unused");
  Outcome run = runWizard();
  std::string client = bin_ + "/tailscale";
  EXPECT_EQ(run.out, opening() + probeOk() + foundAndSignedOut(client, false) + signIn(poll + 1));
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> expected = {"tailscale logout", "tailscale " + upCommand()};
  for (int i = 0; i <= poll; ++i) expected.push_back("tailscale status --json");
  expected.push_back("open " + kLink);
  expected.push_back("tailscale status");
  EXPECT_EQ(calls(), expected);
}

TEST_F(WizardTest, NoLinkAfterThirtyPolls) {
  clientOnPath();
  fake("up-mode", "done");
  fake("status.json", R"({"BackendState":"Running","AuthURL":""})");
  servePackage("unused");
  Outcome run = runWizard();
  std::string client = bin_ + "/tailscale";
  EXPECT_EQ(run.out, opening() + probeOk() + foundAndSignedOut(client) + hints() + watch(30) + settle() + connected());
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> lines = calls();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "tailscale status --json"), 30);
  for (const std::string& line : lines) EXPECT_NE(line.rfind("open", 0), 0u) << line;
}

TEST_F(WizardTest, FailedUpIsNotReportedAsConnected) {
  clientOnPath();
  struct Case {
    const char* mode;
    bool link;
    const char* text;
  } cases[] = {
      {"fail", false, "exit status 1"},  // fails at once; the watch still runs its course
      {"killed", true, "signal: killed"},
  };
  servePackage("unused");
  for (const Case& c : cases) {
    fake("up-mode", c.mode);
    if (c.link) fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
    Outcome run = runWizard();
    std::string client = bin_ + "/tailscale";
    EXPECT_EQ(run.out, opening() + probeOk() + foundAndSignedOut(client) + hints() + watch(c.link ? 1 : 30) +
                           settle() + error(std::string("Could not connect to the radod network: ") + c.text) +
                           kPrompt)
        << c.mode;
    EXPECT_EQ(run.status, 1) << c.mode;
  }
}

TEST_F(WizardTest, ClientInAppBundle) {
  clientInAppBundle(0755);
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  servePackage("unused");
  Outcome run = runWizard();
  EXPECT_EQ(run.out, opening() + probeOk() + foundAndSignedOut(appBundleClientPath) + signIn(1));
  EXPECT_EQ(run.status, 0);
}

TEST_F(WizardTest, ClientThatCannotStart) {
  // Existence is enough to be found; running it is not.
  clientInAppBundle(0644);
  servePackage("unused");
  Outcome run = runWizard();
  EXPECT_EQ(run.out, opening() + probeOk() + foundAndSignedOut(appBundleClientPath, false) + hints() +
                         error("Could not start tailscale: Permission denied") + kPrompt);
  EXPECT_EQ(run.status, 1);
}

TEST_F(WizardTest, GoesThroughTheConfiguredProxy) {
  std::string body = package(40000);
  servePackage(body);
  fake("install-to", installed_ + "/tailscale");
  fake("up-mode", "done");
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  ConnectProxy proxy;
  std::string target = std::string("CONNECT ") + (packageServerURL + 8);
  Outcome run = runWizard("\n", "", {"HTTPS_PROXY=" + proxy.url()});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(readFile(fake_ + "/installed.pkg") == body);
  // The download reuses the probe's tunnel.
  EXPECT_EQ(proxy.targets(), std::vector<std::string>{target});
  EXPECT_EQ(server_->requests().size(), 2u);

  Outcome direct = runWizard("\n", "", {"HTTPS_PROXY=" + proxy.url(), "NO_PROXY=127.0.0.1"});
  EXPECT_EQ(direct.status, 0);
  EXPECT_EQ(proxy.targets().size(), 1u);
}

TEST_F(WizardTest, NoInternet) {
  clientOnPath();
  Outcome run = runWizard();  // nothing listens on the port
  EXPECT_EQ(run.out, noInternet());
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(calls(), std::vector<std::string>{});
}

TEST_F(WizardTest, ProbeCountsAnyStatusAndAtMostTenRedirects) {
  clientOnPath();
  fake("up-mode", "done");
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  struct Case {
    int status;
    int redirects;
    bool connected;
  } cases[] = {{404, 0, true}, {500, 0, true}, {204, 10, true}, {200, 11, false}};
  for (const Case& c : cases) {
    serve([c](const HttpRequest& r) {
      int hop = r.target == "/" ? 0 : std::stoi(r.target.substr(5));
      if (hop < c.redirects) return redirectTo("/hop/" + std::to_string(hop + 1));
      HttpReply reply;
      reply.status = c.status;
      return reply;
    });
    Outcome run = runWizard();
    if (c.connected) {
      EXPECT_EQ(run.out.substr(0, (opening() + probeOk()).size()), opening() + probeOk()) << c.status;
      EXPECT_EQ(run.status, 0);
    } else {
      EXPECT_EQ(run.out, noInternet()) << c.redirects;
    }
    EXPECT_EQ(server_->requests().size(), static_cast<size_t>(std::min(c.redirects, 10) + 1));
    server_.reset();
  }
}

TEST_F(WizardTest, ProbeGivesUpOnAHandshakeThatNeverComes) {
  server_ = std::make_unique<HttpsServer>(testPort(), certDir() + "/server.pem", certDir() + "/server.key",
                                          nullptr, HttpsServer::Mode::kSilentTcp);
  Outcome run = runWizard();
  EXPECT_EQ(run.out, noInternet());
  EXPECT_GE(run.seconds, 9.5);
  EXPECT_LT(run.seconds, 15.0);  // the handshake limit, not the 30 s connect limit
}

TEST_F(WizardTest, InstallsWithProgressLine) {
  std::string body = package(3 * 1048576 / 2 + 1000);
  serve([body](const HttpRequest& r) {
    // The package server sends the client on to where the file lives.
    if (r.target == "/stable/tailscale-latest.pkg") return redirectTo("/files/1");
    if (r.target == "/files/1") return redirectTo(serverUrl("/files/tailscale-1.2.3.pkg"), 301);
    HttpReply reply;
    if (r.target == "/files/tailscale-1.2.3.pkg") reply.body = body;
    return reply;
  });
  fake("install-to", installed_ + "/tailscale");
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  Outcome run = runWizard();
  std::string dir = downloadDir();
  std::string pkg = dir + "/tailscale.pkg";
  EXPECT_EQ(run.out, opening() + probeOk() + info("Tailscale not found — downloading and installing...") +
                         info("Downloading Tailscale PKG for macOS...") + progressOf(body.size()) + "\n" +
                         info("Running installer (requires sudo password)...") +
                         "installer: Package name is Tailscale\n"
                         "installer: Installing at base path /\n"
                         "installer: The install was successful.\n" +
                         ok("Tailscale installed.") + signIn(1));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"sudo installer -pkg " + pkg + " -target /", "installer -pkg " + pkg + " -target /",
                                      "tailscale " + upCommand(), "tailscale status --json", "open " + kLink,
                                      "tailscale status"}));
  // The installer got the whole package; it stays behind in a private directory.
  EXPECT_TRUE(readFile(fake_ + "/installed.pkg") == body);
  EXPECT_TRUE(readFile(pkg) == body);
  EXPECT_EQ(dir.substr(tmp_.size() + 1, 9), "tailscale");
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The GET offered gzip.
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_NE(requests[1].headers["accept-encoding"].find("gzip"), std::string::npos);
}

TEST_F(WizardTest, GzipBodyIsDecodedBeforeInstalling) {
  std::string body = package(200000);
  serve([body](const HttpRequest& r) {
    HttpReply reply;
    reply.body = r.target == "/" ? "" : body;
    reply.gzip = r.target != "/";
    return reply;
  });
  fake("install-to", installed_ + "/tailscale");
  fake("up-mode", "done");
  Outcome run = runWizard();
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(readFile(fake_ + "/installed.pkg") == body);
  // However the decoder cuts the chunks, the last figure counts decoded bytes.
  EXPECT_NE(run.out.find(progress(body.size()) + "\n"), std::string::npos);
}

TEST_F(WizardTest, EmptyPackageIsDownloadedAsEmptyFile) {
  servePackage("");
  fake("install-to", installed_ + "/tailscale");
  fake("up-mode", "done");
  Outcome run = runWizard();
  EXPECT_NE(run.out.find(info("Downloading Tailscale PKG for macOS...") + "\n" +
                         info("Running installer (requires sudo password)...")),
            std::string::npos);
  EXPECT_TRUE(exists(downloadDir() + "/tailscale.pkg"));
  EXPECT_EQ(readFile(downloadDir() + "/tailscale.pkg"), "");
  EXPECT_EQ(run.status, 0);
}

std::string installFailed(const std::string& why) {
  return error("Could not install Tailscale: " + why) + kPrompt;
}

TEST_F(WizardTest, ManualInstallationWhenTheDownloadFails) {
  struct Case {
    const char* name;
    HttpHandler handler;
    std::string why;
  } cases[] = {
      {"not found",
       [](const HttpRequest& r) {
         HttpReply reply;
         reply.status = r.target == "/" ? 200 : 404;
         reply.body = "no such package";
         return reply;
       },
       "HTTP 404"},
      {"partial content",
       [](const HttpRequest&) {
         HttpReply reply;
         reply.status = 206;
         reply.body = "part";
         return reply;
       },
       "HTTP 206"},
      {"no content",
       [](const HttpRequest&) {
         HttpReply reply;
         reply.status = 204;
         return reply;
       },
       "HTTP 204"},
      // The package is installed as administrator: it comes over https or not at all.
      {"redirect to http",
       [](const HttpRequest& r) {
         return r.target == "/" ? HttpReply() : redirectTo("http://127.0.0.1:" + std::to_string(testPort()) + "/x.pkg");
       },
       "refused a redirect to an address that is not https"},
  };
  std::string lead = opening() + probeOk() + info("Tailscale not found — downloading and installing...") +
                     info("Downloading Tailscale PKG for macOS...");
  for (Case& c : cases) {
    serve(c.handler);
    Outcome run = runWizard("\n");
    EXPECT_EQ(run.out, lead + manualPath(c.why) + installFailed("not found")) << c.name;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(calls(), std::vector<std::string>{"open " + std::string(manualDownloadURL)}) << c.name;
    EXPECT_FALSE(exists(downloadDir() + "/tailscale.pkg")) << c.name;
    server_.reset();
    writeFile(fake_ + "/calls", "");
    EXPECT_EQ(system(("rm -rf " + tmp_ + "/*").c_str()), 0);
  }
}

TEST_F(WizardTest, ClientInstalledByHandAfterFailedDownload) {
  serve([](const HttpRequest& r) {
    HttpReply reply;
    reply.status = r.target == "/" ? 200 : 500;
    return reply;
  });
  fake("install-by-hand", installed_ + "/tailscale");
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  Outcome run = runWizard("\n", "installed-by-hand");
  EXPECT_EQ(run.out, opening() + probeOk() + info("Tailscale not found — downloading and installing...") +
                         info("Downloading Tailscale PKG for macOS...") + manualPath("HTTP 500") +
                         ok("Tailscale installed.") + signIn(1));
  EXPECT_EQ(run.status, 0);
}

TEST_F(WizardTest, WriteFailureStopsTheDownload) {
  std::string body = package(100000);
  servePackage(body);
  fake("install-to", installed_ + "/tailscale");
  // Files may grow to 64 KiB; the write past that fails instead of raising SIGXFSZ.
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit limit = {65536, old.rlim_max};
  signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &limit);
  Outcome run = runWizard("\n");
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(run.out, opening() + probeOk() + info("Tailscale not found — downloading and installing...") +
                         info("Downloading Tailscale PKG for macOS...") + progressOf(65536) +
                         manualPath("File too large") + installFailed("not found"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readFile(downloadDir() + "/tailscale.pkg").size(), 65536u);  // the partial file stays
  for (const std::string& line : calls()) EXPECT_EQ(line.find("installer"), std::string::npos) << line;
}

TEST_F(WizardTest, InstallerFailures) {
  servePackage(package(1000));
  struct Case {
    const char* file;
    std::string output;
    std::string why;
  } cases[] = {
      {"installer-status", "installer: Package name is Tailscale\ninstaller: Installing at base path /\n"
                           "installer: The install failed.\n",
       "installer failed: exit status 1"},
      {"sudo-status", "sudo: 3 incorrect password attempts\n", "installer failed: exit status 1"},
  };
  for (const Case& c : cases) {
    fake(c.file, "1");
    Outcome run = runWizard();
    EXPECT_EQ(run.out, opening() + probeOk() + info("Tailscale not found — downloading and installing...") +
                           info("Downloading Tailscale PKG for macOS...") + progressOf(1000) + "\n" +
                           info("Running installer (requires sudo password)...") + c.output + installFailed(c.why))
        << c.file;
    EXPECT_EQ(run.status, 1);
    remove((fake_ + "/" + c.file).c_str());
  }
}

TEST_F(WizardTest, InstalledClientNotWhereExpected) {
  servePackage(package(10));
  fake("install-to", root_.path() + "/tailscale");  // neither on PATH nor in the app bundle
  Outcome run = runWizard();
  EXPECT_EQ(run.out.substr(run.out.size() - installFailed("not found").size()), installFailed("not found"));
  EXPECT_EQ(run.status, 1);
}

TEST_F(WizardTest, UnusableTemporaryDirectory) {
  servePackage(package(10));
  tmp_ = root_.path() + "/no-such-dir";
  Outcome run = runWizard();
  EXPECT_EQ(run.out, opening() + probeOk() + info("Tailscale not found — downloading and installing...") +
                         installFailed("No such file or directory"));
  EXPECT_EQ(run.status, 1);
}

}  // namespace
