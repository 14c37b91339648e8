// The program built with another organisation's network name, sign-in
// account and banner: every word follows them, and nothing of the defaults
// is left but the addresses.
#include "wizard_fixture.h"

namespace {

// Stands in for the configured name in every expectation below except the banner, which carries
// the same words as literal text and so does not follow a change made here.
const std::string kName = "Zürich Labs";

// The banner file, as the program writes it: each line indented by two spaces.
const std::string kBannerLines =
    "    /\\    ___ _ __ ___   ___    Zürich Labs\n"
    "   /  \\  / __| '_ ` _ \\ / _ \\   \"Connect; now?\"\n"
    "  / /\\ \\| (__| | | | | |  __/   \\\\server\\share\n"
    "  \\/  \\/ \\___|_| |_| |_|\\___|\n";

// Bold and green open before the banner's leading newline and are reset on a line after it, so a
// run that colours each line by itself would not match. The text ends with the probe's success,
// which is where each caller's own part begins.
std::string otherOpening() {
  return "\033[1m\033[32m\n" + kBannerLines + "\033[0m\n" + "\033[36m  Network Connect\033[0m\n\n" +
         info("Checking internet connection...") + probeOk();
}

// Expected only when someone has to sign in. A kept session prints the "Connecting to" line alone,
// without the browser hints.
std::string otherHints() {
  return "\n" + info("Connecting to " + kName + " network...") + "\n" +
         "  \033[36mA browser will open — sign in with your Okta account (Acme SSO).\033[0m\n"
         "  If no browser opens, use the URL below.\n"
         "\n";
}

// `beside`: with the way back to the account that was in use.
std::string otherConnected(bool beside = false) {
  return "\033[1m\033[32m[OK] Connected to the " + kName + " network!\033[0m\n" +
         "     This Mac is this-mac at 100.101.102.103, signed in as zoe@zurich-labs.test.\n" +
         (beside ? wayBack("zoe@zurich-labs.test") : "") + "     Visit \033[36m" +
         std::string(dashboardURL) + "\033[0m to get started.\n\n" + kPrompt;
}

class OrganisationTest : public ClientOnPathTest {
 protected:
  void SetUp() override {
    ClientOnPathTest::SetUp();
    fake("login-name", "zoe@zurich-labs.test");
  }
  // Only the binary and the arguments differ from an ordinary run; everything else keeps the
  // defaults of RunOptions.
  Outcome runOther(const std::vector<std::string>& args = {}) {
    RunOptions options;
    options.binary = ZEVADAZ_OTHER_ORGANISATION_BINARY;
    options.args = args;
    return runWizard(options);
  }
  // Looks at standard output only. The first entry is two words because "radod" alone still occurs
  // in this build, and the block character would give away a banner other than the plain ASCII one
  // expected here.
  void expectNoDefaultWords(const Outcome& run, const std::string& what) {
    // (The test build's addresses, contact and client still say "radod".)
    for (const char* word : {"radod network", "Authentik", "██"})
      EXPECT_EQ(run.out.find(word), std::string::npos) << what << ": " << word << "\n" << run.out;
  }
};

TEST_F(OrganisationTest, SignInSpeaksOfTheOrganisation) {
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  Outcome run = runOther();
  EXPECT_EQ(run.out, otherOpening() + found(client()) + info("Checking for existing session...") +
                         "  This Mac's other Tailscale account, zoe@zurich-labs.test, stays on it: a " + kName +
                         " network account is added.\n  " + kOneAtATime + otherHints() + watch(1) + upSignIn(kLink) + settle() +
                         otherConnected(true));
  EXPECT_EQ(run.status, 0);
  expectNoDefaultWords(run, "first sign-in");
  EXPECT_EQ(recordLines("end: "), std::vector<std::string>{"end: exit status 0, after \"[OK] Connected to the " + kName +
                                                           " network!\""});
}

TEST_F(OrganisationTest, KeptSessionAndFailureSpeakOfTheOrganisation) {
  // The two halves share one fixture. This one sets up a session to keep: a control URL equal to
  // the program's own login server, and no sign-in link waiting in status.json.
  fake("control-url", loginServerURL);
  remove((fake_ + "/status.json").c_str());
  Outcome run = runOther();
  EXPECT_EQ(run.out, otherOpening() + found(client()) + info("Checking for existing session...") +
                         ok("Already signed in to the " + kName + " network as zoe@zurich-labs.test — keeping this "
                            "session.") +
                         "\n" + info("Connecting to " + kName + " network...") + settle() + otherConnected());
  expectNoDefaultWords(run, "kept session");
  forgetRun();

  // Takes back the kept session of the first half, so that the second run has to connect and meets
  // the unreachable server.
  remove((fake_ + "/control-url").c_str());
  fake("up-mode", "unreachable");
  run = runOther();
  EXPECT_EQ(run.status, 1);
  // A search instead of a full comparison, because the detail after "fetch control key: " is left
  // open. The name has to appear twice, in the program's own words and in the reason it gives.
  EXPECT_NE(run.out.find("[ERROR] Could not connect to the " + kName + " network: Tailscale cannot reach the " + kName +
                         " network's server: fetch control key: "),
            std::string::npos)
      << run.out;
  expectNoDefaultWords(run, "server down");
}

TEST_F(OrganisationTest, HelpAndVersionSpeakOfTheOrganisation) {
  Outcome help = runOther({"--help"});
  EXPECT_NE(help.out.find("Puts this Mac on the " + kName + " network: checks the internet connection"),
            std::string::npos)
      << help.out;
  expectNoDefaultWords(help, "--help");
  Outcome version = runOther({"--version"});
  // The explicit std::string on the later entries is needed: a braced list in a range-for must
  // have one element type, and the first entry is already a std::string.
  for (const std::string& line : {"  ZEVADAZ_NETWORK_NAME           " + kName + "\n",
                                  std::string("  ZEVADAZ_SIGN_IN_ACCOUNT        Okta account (Acme SSO)\n"),
                                  std::string("  ZEVADAZ_BANNER_FILE            ") + ZEVADAZ_SOURCE_DIR +
                                      "/tests/other-banner.txt\n"})
    EXPECT_NE(version.out.find(line), std::string::npos) << line << version.out;
}

TEST_F(ClientOnPathTest, NoBannerShowsTheTitleLineOnly) {
  // A build given ZEVADAZ_BANNER_FILE=none: no organisation's letters at all.
  server_.reset();  // nothing answers: the run fails straight after the title
  RunOptions options;
  options.binary = ZEVADAZ_NO_BANNER_BINARY;
  Outcome run = runWizard(options);
  // Nothing comes before the title, neither the newline nor the bold and green codes that
  // otherOpening() expects around a banner.
  EXPECT_EQ(run.out, "\033[36m  Network Connect\033[0m\n\n" + info("Checking internet connection...") +
                         error("No internet connection. Please check your network and try again.") + fatalEnd());
  EXPECT_EQ(run.status, 1);
}

}  // namespace
