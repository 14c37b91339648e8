// Whole runs of the wizard, compared byte for byte with what the user must see.
#include <sys/resource.h>
#include <sys/stat.h>

#include "connect_proxy.h"
#include "wizard_fixture.h"

namespace {

TEST_F(WizardTest, ClientFoundSignsInOnFirstPoll) {
  clientOnPath();
  fake("status.json", R"({"BackendState":"NeedsLogin","AuthURL":")" + kLink + "\"}\n");
  servePackage("unused");
  Outcome run = runWizard();
  std::string client = bin_ + "/tailscale";
  EXPECT_EQ(run.out, opening() + probeOk() + foundBeside(client) + signIn(1, kBeside));
  EXPECT_EQ(run.err, "");  // the client's own lines are relayed on standard output
  EXPECT_EQ(run.status, 0);
  // The first status call checks that the client's service answers.
  EXPECT_EQ(calls(), (std::vector<std::string>{"tailscale status --json", "tailscale syspolicy list", "tailscale switch --list", "tailscale debug prefs",
                                               "tailscale " + loginCommand(),
                                               "tailscale status --json", "open " + kLink,
                                               "tailscale status", "tailscale status --json"}));
  // The probe, at the start and again once signed in, was a HEAD of the
  // server's root, identified as libcurl.
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  for (HttpRequest& request : requests) {
    EXPECT_EQ(request.method, "HEAD");
    EXPECT_EQ(request.target, "/");
    EXPECT_EQ(request.headers["user-agent"].rfind("libcurl/", 0), 0u);
  }
  EXPECT_EQ(downloadDir(), "");  // nothing downloaded, nothing left behind
}

TEST_F(WizardTest, PollsUntilAUsableLinkAppears) {
  clientOnPath();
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
  EXPECT_EQ(run.out, opening() + probeOk() + foundBeside(client) + signIn(poll + 1, kBeside));
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> expected = {"tailscale status --json", "tailscale syspolicy list", "tailscale switch --list", "tailscale debug prefs",
                                       "tailscale " + loginCommand()};
  for (int i = 0; i <= poll; ++i) expected.push_back("tailscale status --json");
  expected.push_back("open " + kLink);
  expected.push_back("tailscale status");
  expected.push_back("tailscale status --json");  // who is connected
  EXPECT_EQ(calls(), expected);
}

TEST_F(WizardTest, NoLinkAfterThirtyPolls) {
  clientOnPath();
  fake("up-mode", "done");
  fake("up-polls", "30");  // up runs on until the last poll
  fake("status.json", R"({"BackendState":"Running","AuthURL":""})");
  servePackage("unused");
  Outcome run = runWizard();
  std::string client = bin_ + "/tailscale";
  EXPECT_EQ(run.out, opening() + probeOk() + foundBeside(client) + hints() + watch(30) + settle() + connected(kBeside));
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> lines = calls();
  // The service check, the polls, the last look at who is connected.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "tailscale status --json"), 1 + 30 + 1);
  for (const std::string& line : lines) EXPECT_NE(line.rfind("open", 0), 0u) << line;
}

TEST_F(WizardTest, FailedUpIsNotReportedAsConnected) {
  clientOnPath();
  struct Case {
    const char* mode;
    bool link;
    const char* text;
    std::string watch;
    size_t dots;  // before the client's words or its end, unless the machine is busy
  } cases[] = {
      // Fails at once, in words of its own, relayed on a line of their own,
      // which end the watch and explain the failure; no lone dot follows.
      {"fail", false, "backend error: could not reach the login server (exit status 1)",
       "\033[36m[..] Waiting for auth URL\033[0m\nbackend error: could not reach the login server\n", 0},
      // Says nothing: the watch ends at its first dot (or, on a busy
      // machine, at the first after the client has died).
      {"killed", false, "signal: killed", watch(1), 1},
  };
  servePackage("unused");
  for (const Case& c : cases) {
    fake("up-mode", c.mode);
    if (c.link) fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
    Outcome run = runWizard();
    std::string client = bin_ + "/tailscale";
    // Straight to the error: no wait for a connection, no status.
    std::string out = withoutDotsAfter(withDots(run.out, c.dots), "backend error: could not reach the login server\n");
    EXPECT_EQ(out, opening() + probeOk() + foundBeside(client) + hints() + c.watch + "\n" +
                           error(std::string("Could not connect to the radod network: ") + c.text) + inUseAgain() +
                           fatalEnd())
        << c.mode;
    EXPECT_EQ(run.status, 1) << c.mode;
    EXPECT_NE(calls().back(), "tailscale status") << c.mode;
    forgetRun();
  }
}

TEST_F(WizardTest, ClientInAppBundle) {
  clientInAppBundle(0755);
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  servePackage("unused");
  Outcome run = runWizard();
  EXPECT_EQ(run.out, opening() + probeOk() + foundBeside(appBundleClientPath) + signIn(1, kSignedInAs + wayBack(kOwnAccount, "")));
  EXPECT_EQ(run.status, 0);
}

TEST_F(WizardTest, ClientThatCannotStart) {
  // Existence is enough to be found; running it is not. Whatever account it
  // has stays as it is.
  clientInAppBundle(0644);
  servePackage("unused");
  Outcome run = runWizard();
  // Nothing it said shows an account: none is spoken of.
  EXPECT_EQ(run.out, opening() + probeOk() + found(appBundleClientPath) + noSession() + hints() +
                         error("Could not start tailscale: Permission denied") + fatalEnd());
  EXPECT_EQ(run.status, 1);
}

TEST_F(WizardTest, GoesThroughTheConfiguredProxy) {
  std::string body = package(40000);
  servePackage(body);
  fake("install-to", installed_ + "/tailscale");
  fake("up-mode", "done");
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  ConnectProxy proxy;
  Outcome run = runWizard("\n", "", {"HTTPS_PROXY=" + proxy.url()});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(readFile(fake_ + "/installed.pkg") == body);
  // The download reuses the probe's tunnel; the probe once signed in has its own.
  EXPECT_EQ(proxy.targets(), (std::vector<std::string>{tunnelTo(), tunnelTo()}));
  EXPECT_EQ(server_->requests().size(), 3u);

  Outcome direct = runWizard("\n", "", {"HTTPS_PROXY=" + proxy.url(), "NO_PROXY=127.0.0.1"});
  EXPECT_EQ(direct.status, 0);
  EXPECT_EQ(proxy.targets().size(), 2u);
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
    // A run that connects asks again once signed in.
    EXPECT_EQ(server_->requests().size(), static_cast<size_t>(std::min(c.redirects, 10) + 1) * (c.connected ? 2 : 1));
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

TEST_F(WizardTest, HandshakeLimitHoldsAfterARedirect) {
  // The second connection, to another server, gets its own 10 s.
  HttpsServer silent(0, certDir() + "/server.pem", certDir() + "/server.key", nullptr,
                     HttpsServer::Mode::kSilentTcp);
  std::string elsewhere = "https://127.0.0.1:" + std::to_string(silent.port()) + "/";
  serve([elsewhere](const HttpRequest&) { return redirectTo(elsewhere); });
  Outcome run = runWizard();
  EXPECT_EQ(run.out, noInternet());
  EXPECT_EQ(silent.connections(), 1);
  EXPECT_GE(run.seconds, 9.5);
  EXPECT_LT(run.seconds, 15.0);
}

TEST_F(WizardTest, InstallsWithProgressLine) {
  std::string body = package(3 * 1048576 / 2 + 1000);
  serve([body](const HttpRequest& r) {
    // The package server sends the client on to where the file lives.
    if (r.target == kPackagePath) return redirectTo("/files/1");
    if (r.target == "/files/1") return redirectTo(serverUrl("/files/tailscale-1.2.3.pkg"), 301);
    HttpReply reply;
    if (r.target == "/files/tailscale-1.2.3.pkg") reply.body = body;
    return reply;
  });
  fake("install-to", installed_ + "/tailscale");
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  Outcome run = runWizard();
  std::string pkg = packagePath();
  EXPECT_EQ(run.out, downloadLead() + progressOf(body.size()) + "\n" +
                         sudoInstall() +
                         ok("Tailscale installed.") + signIn(1));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"id -Gn", "spctl --assess --type install -vv " + pkg} +
                rootInstallCalls("sudo", pkg) +
                std::vector<std::string>{"tailscale status --json", "tailscale syspolicy list", "tailscale " + upCommand(), "tailscale status --json",
                                         "open " + kLink, "tailscale status", "tailscale status --json"}));
  // The installer got the whole package, downloaded into a directory of
  // its own; installed, neither is left behind.
  EXPECT_TRUE(readFile(fake_ + "/installed.pkg") == body);
  EXPECT_EQ(pkg.substr(tmp_.size() + 1, 9), "tailscale");
  EXPECT_EQ(downloadDir(), "");
  EXPECT_EQ(recordLines("package: removed"), std::vector<std::string>{"package: removed after the installation"});
  // One connection served the probe, the redirects and the package; the
  // probe once signed in had one of its own.
  EXPECT_EQ(server_->handshakes(), 2);
  // The GET offered gzip.
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_NE(requests[1].headers["accept-encoding"].find("gzip"), std::string::npos);
}

TEST_F(WizardTest, GzipBodyIsDecodedBeforeInstalling) {
  std::string body = package(200000);
  // One Content-Encoding header, or gzip in one and identity in another:
  // every one counts.
  for (const char* second : {"", "identity", "IDENTITY, identity"}) {
    serve([body, second](const HttpRequest& r) {
      HttpReply reply;
      reply.body = r.target == "/" ? "" : body;
      reply.gzip = r.target != "/";
      if (reply.gzip && *second) reply.headers.push_back({"Content-Encoding", second});
      return reply;
    });
    fake("install-to", installed_ + "/tailscale");
    fake("up-mode", "done");
    Outcome run = runWizard();
    EXPECT_EQ(run.status, 0) << second;
    EXPECT_TRUE(readFile(fake_ + "/installed.pkg") == body) << second;
    // However the decoder cuts the chunks, the last figure counts decoded bytes.
    EXPECT_NE(run.out.find(progress(body.size()) + "\n"), std::string::npos) << second;
    forgetRun();
    remove((installed_ + "/tailscale").c_str());
  }
}

TEST_F(WizardTest, EmptyPackageIsDownloadedAsEmptyFile) {
  servePackage("");
  fake("install-to", installed_ + "/tailscale");
  fake("up-mode", "done");
  Outcome run = runWizard();
  EXPECT_NE(run.out.find(info("Downloading Tailscale PKG for macOS...") + "\n" +
                         info("Running installer (requires sudo password)...")),
            std::string::npos);
  // An empty file was installed (and then removed, as every installed package is).
  EXPECT_TRUE(exists(fake_ + "/installed.pkg"));
  EXPECT_EQ(readFile(fake_ + "/installed.pkg"), "");
  EXPECT_EQ(run.status, 0);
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
  std::string lead = downloadLead();
  for (Case& c : cases) {
    serve(c.handler);
    Outcome run = runWizard("\n");
    EXPECT_EQ(run.out, lead + manualPath(c.why) + installFailed("not found")) << c.name;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(calls(), (std::vector<std::string>{"id -Gn", "open " + std::string(manualDownloadURL)})) << c.name;
    EXPECT_FALSE(exists(downloadDir() + "/tailscale.pkg")) << c.name;
    server_.reset();
    forgetRun();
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
  EXPECT_EQ(run.out, downloadLead() + manualPath("HTTP 500") +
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
  EXPECT_EQ(run.out, downloadLead() + progressOf(65536) +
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
    EXPECT_EQ(run.out, downloadLead() + progressOf(1000) + "\n" +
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

}  // namespace
