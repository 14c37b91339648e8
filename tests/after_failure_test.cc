// What a failed run leaves the employee and IT: whom to ask and what to send
// them, a hint for a guest Wi-Fi, the client's own words, and a record that
// says what happened.
#include <regex>

#include "wizard_fixture.h"

namespace {

const std::string kGuestWifiHint =
    "  If this Wi-Fi asks you to sign in or accept its terms (a hotel or guest network), open any web page in your "
    "browser first, then run this again.\n";

class AfterFailureTest : public WizardTest {
 protected:
  std::string client() { return bin_ + "/tailscale"; }
};

TEST_F(AfterFailureTest, HelpAfterAFatalEnding) {
  // No server: the internet check fails at once.
  struct Case {
    const char* name;
    const char* binary;
    bool home;  // without one there is no record
  } cases[] = {
      {"contact and record", ZEVADAZ_BINARY, true},
      {"record only", ZEVADAZ_NO_CONTACT_BINARY, true},
      {"contact only", ZEVADAZ_BINARY, false},
      {"neither", ZEVADAZ_NO_CONTACT_BINARY, false},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.binary = c.binary;
    options.noHome = !c.home;
    Outcome run = runWizard(options);
    std::vector<std::string> names = recordNames();
    ASSERT_EQ(names.size(), c.home ? 1u : 0u) << c.name;
    std::string path = c.home ? "~/Library/Logs/zevadaz-idero/" + names[0] : "";
    std::string help;
    if (std::string(c.name) == "contact and record")
      help = "\n  For help, contact " + kContact + ", and send them the record of this run:\n  " + path + "\n\n";
    else if (std::string(c.name) == "record only")
      help = "\n  For help, send your IT team the record of this run:\n  " + path + "\n\n";
    else if (std::string(c.name) == "contact only")
      help = "\n  For help, contact " + kContact + ".\n\n";
    EXPECT_EQ(run.out, opening() + error("No internet connection. Please check your network and try again.") + help +
                           kPrompt)
        << c.name;
    EXPECT_EQ(run.status, 1) << c.name;
    if (c.home) {
      // The record has them too, before its ending.
      std::vector<std::string> shown = recordLines("shown:   ");
      ASSERT_EQ(shown.size(), 2u) << lastRecord();
      EXPECT_EQ(shown[1], "shown:   " + path);
      EXPECT_EQ(recordLines("end: ").size(), 1u);
      EXPECT_LT(lastRecord().find("shown:   " + path), lastRecord().find("end: exit status 1"));
    }
    forgetRun();
  }
}

TEST_F(AfterFailureTest, GuestWifiHintWhenTheCertificateIsNotTrusted) {
  clientOnPath();
  // What a captive portal does: answers for the server, with its own certificate.
  for (const char* cert : {"stranger", "otherhost"}) {
    serve([](const HttpRequest&) { return HttpReply(); }, cert);
    Outcome run = runWizard();
    EXPECT_EQ(run.out, opening() + error("No internet connection. Please check your network and try again.") +
                           kGuestWifiHint + fatalEnd())
        << cert;
    forgetRun();
  }
  // A network that is down altogether is no guest Wi-Fi.
  server_.reset();
  Outcome run = runWizard();
  EXPECT_EQ(run.out, noInternet());
}

TEST_F(AfterFailureTest, UpsWordsOnLinesOfTheirOwnAndInTheRecord) {
  clientOnPath();
  servePackage("unused");
  fake("backend-state", "NeedsLogin");
  // The polls find no link until the fourth; up writes its link, then fails.
  for (int poll = 1; poll <= 3; ++poll) fake("status-" + std::to_string(poll) + ".json", R"({"AuthURL":""})");
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  fake("up-lines-then-fail", "backend error: could not reach https://login.radod.test/a/8f2c1e?x=1\n");
  const std::string words = "\nTo authenticate, visit:\n\n\t" + kLink +
                            "\n\nbackend error: could not reach https://login.radod.test/a/8f2c1e?x=1\n";
  const std::string head = "\033[36m[..] Waiting for auth URL\033[0m";
  struct Case {
    const char* name;
    const char* afterPolls;
    size_t dots;  // at least; more when the client is slow to write, as on a loaded machine
  } cases[] = {
      {"before the first dot", "0", 0},
      {"while the dots run", "2", 2},
  };
  for (const Case& c : cases) {
    fake("up-link-after-polls", c.afterPolls);
    Outcome run = runWizard();
    EXPECT_NE(run.out.find(head + std::string(c.dots, '.')), std::string::npos) << c.name;
    std::string out = withoutDotsAfter(withDots(run.out, c.dots), words);
    // Its words stand on lines of their own, and its last words explain the
    // failure; no lone dot after them.
    EXPECT_EQ(out, opening() + probeOk() + found(client()) + noSession() + hints() + head + std::string(c.dots, '.') +
                       "\n" + words + "\n" +
                       error("Could not connect to the radod network: backend error: could not reach "
                             "https://login.radod.test/a/8f2c1e?x=1 (exit status 1)") +
                       fatalEnd())
        << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    // In the record, each of its lines, the addresses as their hosts.
    EXPECT_EQ(recordLines("client up: "),
              (std::vector<std::string>{"client up: To authenticate, visit:", "client up:  https://login.radod.test",
                                        "client up: backend error: could not reach https://login.radod.test"}))
        << c.name << "\n"
        << lastRecord();
    EXPECT_EQ(lastRecord().find("8f2c1e"), std::string::npos) << c.name;
    forgetRun();
  }
}

TEST_F(AfterFailureTest, RecordSaysWhenAndWhatHappened) {
  // The client is missing, neither package address has it, and the employee
  // presses Enter without installing by hand; "open" cannot start.
  serve([](const HttpRequest& r) {
    HttpReply reply;
    if (r.target != "/") reply.status = 404;
    return reply;
  });
  remove((bin_ + "/open").c_str());
  Outcome run = runWizard();
  EXPECT_EQ(run.out, downloadLead() + manualPath("HTTP 404") + installFailed("not found"));
  std::string record = lastRecord();
  EXPECT_TRUE(std::regex_search(record, std::regex(R"(^ *\d+\.\d{3}  started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4}\n)")))
      << record;
  EXPECT_EQ(recordLines("download try").size(), 2u) << record;
  EXPECT_EQ(recordLines("download try 1: GET " + std::string(latestPackageURL)).size(), 1u) << record;
  EXPECT_EQ(recordLines("download try 2: GET " + std::string(fallbackPackageURL)).size(), 1u) << record;
  std::string host = std::string(manualDownloadURL).substr(0, std::string(manualDownloadURL).rfind(':'));
  for (const std::string& line : {
           "manual installation: the page " + std::string(manualDownloadURL) + " shown",
           "open " + host + ": could not start: \"open\": executable file not found in $PATH",
           std::string("manual installation: Enter pressed after "),
       })
    EXPECT_EQ(recordLines(line).size(), 1u) << line << "\n" << record;
}

TEST_F(AfterFailureTest, OpenIsReapedWhileTheEmployeeInstallsByHand) {
  // The download fails; the manual page is opened, and the wizard waits.
  serve([](const HttpRequest& r) {
    HttpReply reply;
    if (r.target != "/") reply.status = 404;
    return reply;
  });
  // A second after "open" has started (and ended), what is left of it.
  std::string check = "i=0; until [ -f '" + fake_ + "/open.pid' ] || [ $i -ge 300 ]; do sleep 0.1; i=$((i+1)); done; "
                      "sleep 1; ps -o stat= -p $(cat '" + fake_ + "/open.pid') > '" + fake_ + "/open-state'; "
                      "touch '" + fake_ + "/open-checked'";
  pid_t checker = fork();
  if (checker == 0) {
    execl("/bin/sh", "sh", "-c", check.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  Outcome run = runWizard("\n\n", "open-checked");
  int status;
  waitpid(checker, &status, 0);
  EXPECT_EQ(run.status, 1);
  ASSERT_TRUE(exists(fake_ + "/open-state"));
  // Gone altogether: no zombie ("Z") left while the wizard waits.
  EXPECT_EQ(readFile(fake_ + "/open-state"), "");
}

TEST_F(AfterFailureTest, MissingCaFileIsSaidBeforeAnyRequest) {
  servePackage("unused");
  RunOptions options;
  options.binary = ZEVADAZ_MISSING_CA_BINARY;
  Outcome run = runWizard(options);
  const std::string banner = opening().substr(0, opening().size() - info("Checking internet connection...").size());
  const std::string ca = std::string(ZEVADAZ_BUILD_DIR) + "/zevadaz-idero/no-such-ca.pem";
  EXPECT_EQ(run.out, banner +
                         error("This copy of zevadaz-idero trusts only the certificates in " + ca +
                               ", which is missing on this Mac: ask IT for a new copy.") +
                         fatalEnd());
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(recordLines("settings: the CA file").size(), 1u) << lastRecord();
}

TEST_F(AfterFailureTest, ServiceChecksRecordedOncePerAnswer) {
  clientOnPath();  // no app to open
  servePackage("unused");
  fake("service", "never");
  RunOptions options;
  options.quick = true;
  Outcome run = runWizard(options);
  EXPECT_EQ(run.status, 1);
  const std::string down =
      "service check: does not answer (exit status 1); the client said: failed to connect to local Tailscale service; "
      "is Tailscale running?";
  EXPECT_EQ(recordLines("service"),
            (std::vector<std::string>{down, "service: no app to open; waiting, up to 60 checks 5 s apart",
                                      "service check: the same answer 60 more times",
                                      "service: did not start after the wait"}))
      << lastRecord();
}

}  // namespace
