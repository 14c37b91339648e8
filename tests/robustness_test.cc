// Whole runs under hostile servers, closed streams and broken directories:
// each ends with a clear line, never hangs, and never installs a package it
// did not fully receive.
#include <sys/stat.h>

#include <functional>

#include "wizard_fixture.h"

namespace {

// The error text of a failed download, or "" when the output does not have
// the shape of the manual path after `lead`.
std::string manualPathError(const std::string& out, const std::string& lead) {
  const std::string start = lead + "\033[33m[ERROR] Automatic download failed: ";
  if (out.compare(0, start.size(), start) != 0) return "";
  size_t end = out.find("\033[0m\n", start.size());
  if (end == std::string::npos) return "";
  std::string why = out.substr(start.size(), end - start.size());
  return out == lead + manualPath(why) + installFailed("not found") ? why : "";
}

TEST_F(WizardTest, ProbeRefusesBadCertificates) {
  clientOnPath();
  for (const char* cert : {"otherhost", "expired", "stranger"}) {
    serve([](const HttpRequest&) { return HttpReply(); }, cert);
    Outcome run = runWizard();
    // With the hint for a network that answers for every server itself.
    EXPECT_EQ(run.out, opening() + error("No internet connection. Please check your network and try again.") +
                           "  If this Wi-Fi asks you to sign in or accept its terms (a hotel or guest network), open "
                           "any web page in your browser first, then run this again.\n" +
                           fatalEnd())
        << cert;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(server_->requests().size(), 0u) << cert;
  }
  EXPECT_EQ(calls(), std::vector<std::string>{});
}

TEST_F(WizardTest, ProbeWithoutAnswer) {
  clientOnPath();
  HttpReply closed, silent;
  closed.closeBeforeHeaders = true;
  silent.stallBeforeHeaders = true;  // connected and encrypted, then silence
  struct Case {
    const char* name;
    HttpReply reply;
    double seconds;
  } cases[] = {{"connection closed before headers", closed, 0}, {"no answer", silent, 30}};
  for (const Case& c : cases) {
    serve([&c](const HttpRequest&) { return c.reply; });
    Outcome run = runWizard();
    EXPECT_EQ(run.out, noInternet()) << c.name;
    EXPECT_GE(run.seconds, c.seconds) << c.name;
    EXPECT_LT(run.seconds, c.seconds + 5) << c.name;
  }
}

TEST_F(WizardTest, DownloadFaultsTakeTheManualPath) {
  std::string body = package(100000);
  struct Case {
    const char* name;
    std::function<HttpReply(const HttpRequest&)> package;
    int tries;             // 4 for a fault of the network, which is tried again
    int requests;          // for the package, in all
    std::string progress;  // the progress line each try leaves open
    std::string why;       // part of the error text
  } cases[] = {
      {"connection closed before headers",
       [](const HttpRequest&) {
         HttpReply r;
         r.closeBeforeHeaders = true;
         return r;
       },
       // libcurl sends the first again itself once the probe's connection, reused, dies unanswered.
       4, 5, "", "Empty reply from server"},
      // No validator: each try starts again from the first byte.
      {"connection closed in the middle of the body",
       [body](const HttpRequest&) {
         HttpReply r;
         r.body = body;
         r.stallAfter = 40000;
         r.closeAtStall = true;
         return r;
       },
       4, 4, progressOf(40000), "transfer closed with 60000 bytes remaining to read"},
      {"gzip body that does not decode",
       [body](const HttpRequest&) {
         HttpReply r;
         r.body = body;
         r.headers.push_back({"Content-Encoding", "gzip"});
         return r;
       },
       1, 1, "", "Error while processing content unencoding"},
      {"redirect loop", [](const HttpRequest& r) { return redirectTo(r.target + "x"); }, 1, 1, "",
       "Maximum (10) redirects followed"},
  };
  for (Case& c : cases) {
    serve([&c](const HttpRequest& r) { return r.target == "/" ? HttpReply() : c.package(r); });
    Outcome run = runWizard();
    // Every try fails alike, so each says what the last one says.
    const std::string failed = "Automatic download failed: ";
    size_t at = run.out.find(failed);
    std::string why;
    if (at != std::string::npos) {
      at += failed.size();
      why = run.out.substr(at, run.out.find("\033[0m\n", at) - at);
    }
    std::string lead = downloadLead();
    for (int retry = 1; retry < c.tries; ++retry)
      lead += c.progress + (c.progress.empty() ? "" : "\n") +
              info("Download interrupted (" + why + ") — starting again...");
    EXPECT_EQ(manualPathError(run.out, lead + c.progress), why) << c.name << "\n" << run.out;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << "\n" << run.out;
    EXPECT_EQ(run.status, 1);
    // Whether an administrator will be needed is asked before the download.
    EXPECT_EQ(calls(), (std::vector<std::string>{"id -Gn", "open " + std::string(manualDownloadURL)})) << c.name;
    EXPECT_EQ(packageRequests(*server_).size(), static_cast<size_t>(c.requests)) << c.name;
    EXPECT_LT(run.seconds, 45) << c.name;
    forgetRun();
  }
}

TEST_F(WizardTest, TemporaryDirectoryThatCannotBeUsed) {
  servePackage(package(10));
  writeFile(root_.path() + "/a-file", "");
  struct Case {
    std::string tmpdir;
    std::string why;
  } cases[] = {
      {root_.path() + "/no-such-dir", "No such file or directory"},
      {root_.path() + "/a-file", "Not a directory"},
  };
  for (const Case& c : cases) {
    tmp_ = c.tmpdir;
    Outcome run = runWizard();
    EXPECT_EQ(run.out, opening() + probeOk() + info("Tailscale not found — downloading and installing...") +
                           installFailed(c.why));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(WizardTest, PromptsReturnAtEndOfInputOrWithoutInput) {
  serveNoPackage();
  for (bool closed : {false, true}) {
    RunOptions options;
    options.input = "";
    options.closedStdin = closed;
    Outcome run = runWizard(options);
    EXPECT_EQ(run.out, downloadLead() + manualPath("HTTP 404") + installFailed("not found"))
        << (closed ? "closed" : "at end");
    EXPECT_EQ(run.status, 1);
    EXPECT_LT(run.seconds, 10);
  }
}

TEST_F(WizardTest, OutputClosedEarly) {
  clientOnPath();
  fake("up-mode", "done");
  servePackage("unused");
  RunOptions options;
  options.stdoutLines = 3;  // zevadaz-idero | head -n 3
  Outcome run = runWizard(options);
  EXPECT_EQ(run.out, opening().substr(0, run.out.size()));
  EXPECT_EQ(run.status, 0);  // not ended by SIGPIPE: the run went on to its end
  EXPECT_EQ(run.err, "");
  std::vector<std::string> lines = calls();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "tailscale status --json");  // who is connected, at the end
  // The children themselves still die of writing into the closed pipe.
  EXPECT_EQ(readFile(fake_ + "/sigpipe").find("ignored"), std::string::npos) << readFile(fake_ + "/sigpipe");
}

TEST_F(WizardTest, ChildrenGetNoDescriptorOfTheProgram) {
  // Every child of a whole install run: spctl, id, open, sudo, installer, and the
  // client's up, status polls and status, while the HTTPS connection is kept.
  servePackage(package(70000));
  fake("install-to", installed_ + "/tailscale");
  fake("status-1.json", "{}");
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  Outcome run = runWizard();
  EXPECT_EQ(run.status, 0);
  std::istringstream fds(readFile(fake_ + "/fds"));
  int children = 0;
  for (std::string line; std::getline(fds, line); ++children)
    EXPECT_EQ(line.substr(line.rfind(':')), ": 0 1 2 ") << line;
  // id, spctl, "sudo -n", sudo, the root copy's spctl, installer, the
  // service check, the policies, up, two polls, open, status, and the status
  // that says who is connected
  EXPECT_EQ(children, 14);
}

}  // namespace
