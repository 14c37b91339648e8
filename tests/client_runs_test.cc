// Whole runs where the client behaves as the real one may: a sign-in that
// never finishes, commands that hang, an account in use or none, and the
// app's own executable found through a link.
#include <errno.h>
#include <signal.h>

#include "wizard_fixture.h"

namespace {

class ClientRunsTest : public ClientOnPathTest {
 protected:
  std::vector<std::string> upAndAfter(int polls) {
    std::vector<std::string> expected = {"tailscale " + upCommand()};
    for (int i = 0; i < polls; ++i) expected.push_back("tailscale status --json");
    return expected;
  }
};

TEST_F(ClientRunsTest, UpThatNeverFinishesIsEndedAfterFifteenMinutes) {
  struct Case {
    const char* name;
    const char* mode;
    bool link;
    const char* why;
  } cases[] = {
      // The browser was opened, and the user never finished signing in; this
      // client also ignores SIGTERM, so it is killed 5 s later.
      {"link seen", "stuck-ignoring-term", true, "the sign-in did not finish within 15 minutes"},
      {"no link", "stuck", false, "the client did not connect within 15 minutes"},
  };
  for (const Case& c : cases) {
    fake("up-mode", c.mode);
    if (c.link) fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
    else remove((fake_ + "/status.json").c_str());
    RunOptions options;
    options.quick = true;  // 15 minutes of the quick binary's seconds
    Outcome run = runWizard(options);
    // The link it wrote stays on screen; the long wait is announced; then
    // straight to the error.
    std::string words = c.link ? "\nTo authenticate, visit:\n\n\t" + kLink + "\n\n" : "";
    std::string waiting = c.link ? info("Waiting for you to finish signing in (this window waits up to 15 minutes)...")
                                 : info("Waiting for Tailscale to connect (this window waits up to 15 minutes)...");
    // With the quick binary's short limits a loaded machine may let a poll
    // or two run out before the link.
    EXPECT_EQ(c.link ? withDots(run.out, 1) : run.out,
              opening() + probeOk() + foundBeside(client()) + hints() + watch(c.link ? 1 : 30) +
                           words + waiting + "\n" +
                           error(std::string("Could not connect to the radod network: ") + c.why) + inUseAgain() +
                           fatalEnd())
        << c.name;
    EXPECT_EQ(run.status, 1) << c.name;
    const double limit = 15 * 60 * ZEVADAZ_QUICK_SECOND_MS / 1000.0;
    EXPECT_GE(run.seconds, limit) << c.name;
    EXPECT_LT(run.seconds, limit + 30) << c.name;
    EXPECT_FALSE(upStillRuns()) << c.name;
    EXPECT_EQ(exists(fake_ + "/up-ignored-term"), c.link) << c.name;
    std::vector<std::string> lines = calls();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "tailscale switch 8f2a") << c.name;
    forgetRun();
  }
}

TEST_F(ClientRunsTest, SignedInButNoRelayServerAnswersEndsAfterThirtySeconds) {
  // Signed in through the browser, the client stays "Starting": no relay
  // server answers. It is ended then, not at its limit of 15 minutes, and
  // the relays are named.
  fake("up-mode", "no-relay");
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  fake("vpn-others", "Connected Corp VPN");
  Outcome run = runWizard();
  EXPECT_TRUE(endsWith(
      run.out,
      info("Waiting for you to finish signing in (this window waits up to 15 minutes)...") + "\n" +
          error("Could not connect to the radod network: Tailscale is signed in, but none of the network's relay "
                "servers answers.") +
          "  Another VPN is connected: Corp VPN. Disconnect it while you use the radod network, then run this again.\n"
          "  Tailscale cannot reach any of the radod network's relay servers. Ask your IT team to let this Mac reach "
          "them from this network.\n" +
          inUseAgain() + fatalEnd()))
      << run.out;
  EXPECT_EQ(run.status, 1);
  // 30 s of this build's after the first read that said so, about 10 s into
  // the wait: far from its 15 minutes.
  EXPECT_GE(run.seconds, 30 * wizardSecondMs / 1000.0);
  EXPECT_LT(run.seconds, 60 * wizardSecondMs / 1000.0 + 10);
  EXPECT_FALSE(upStillRuns());
  EXPECT_EQ(recordLines("up: "),
            std::vector<std::string>{"up: signed in, but \"Starting\" for 30 s with no relay server answering"});
  EXPECT_EQ(recordLines("cause:"),
            (std::vector<std::string>{"cause: another VPN connected: \"Corp VPN\"",
                                      "cause: the client warns: Tailscale could not connect to any relay server. "
                                      "Check your Internet connection."}));
}

TEST_F(ClientRunsTest, CommandsThatHangAreEndedAndTheRunGoesOn) {
  struct Case {
    const char* name;
    const char* file;
    const char* value;
    std::string session, as;
    int dots;
    double atLeast;  // its limit, in seconds of this build
  } cases[] = {
      // A poll that hangs has written a link already: it counts only once it has ended.
      {"poll", "hang-polls", "1", addedBeside(), kBeside, 2, 1.0},
      // The accounts not read: the one in use is named by the status, and
      // without its ID the way back is the menu.
      {"accounts", "accounts-mode", "hang", addedBeside(), kSignedInAs + wayBack(kOwnAccount, ""), 1, 1.0},
      // The final status's own line stays on screen.
      {"final status", "status-mode", "hang", addedBeside(), kBeside, 1, 1.0},
  };
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  for (const Case& c : cases) {
    fake(c.file, c.value);
    Outcome run = runWizard();
    EXPECT_EQ(run.out, opening() + probeOk() + found(client()) + c.session + signIn(c.dots, c.as)) << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_GE(run.seconds, c.atLeast) << c.name;
    EXPECT_LT(run.seconds, c.atLeast + 8) << c.name;
    forgetRun();
    remove((fake_ + "/" + c.file).c_str());
  }
}

TEST_F(ClientRunsTest, TheAccountInUseIsNeverSignedOut) {
  // The vendor's account of the employee's own, in each state: nobody
  // signed in (then "up" on it), or someone (then the radod network's
  // account is added beside it, and the way back is given).
  struct Case {
    const char* state;  // "" : the document names none
    std::string transcript, as, accountsLeft;
    bool added;
  } cases[] = {
      {"NeedsLogin", noSession(), kSignedInAs,
       "5d0e login.radod.test employee@radod.test https://login.radod.test Running *\n", false},
      {"Running", addedBeside(), kBeside,
       "8f2a employee@radod.test employee@radod.test - Running \n"
       "5d0e login.radod.test employee@radod.test https://login.radod.test Running *\n", true},
      {"Stopped", addedBeside(), kBeside,
       "8f2a employee@radod.test employee@radod.test - Stopped \n"
       "5d0e login.radod.test employee@radod.test https://login.radod.test Running *\n", true},
      {"", addedBeside(), kBeside,
       "8f2a employee@radod.test employee@radod.test - - \n"
       "5d0e login.radod.test employee@radod.test https://login.radod.test Running *\n", true},
  };
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  for (const Case& c : cases) {
    fake("backend-state", c.state);
    Outcome run = runWizard();
    EXPECT_EQ(run.out, opening() + probeOk() + found(client()) + c.transcript + signIn(1, c.as)) << c.state;
    std::vector<std::string> lines = calls();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "tailscale logout"), 0) << c.state;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "tailscale " + (c.added ? loginCommand() : upCommand())), 1)
        << c.state;
    EXPECT_EQ(readFile(fake_ + "/accounts"), c.accountsLeft) << c.state;
    forgetRun();
  }
}

TEST_F(ClientRunsTest, AppExecutableFoundThroughALinkIsRunAsItself) {
  // The command on PATH links to the app's executable, which crashes when run
  // through a link and, with no TERM, opens its window unless asked for the
  // command line.
  clientInAppBundle(0755);
  std::string link = bin_ + "/tailscale";
  remove(link.c_str());
  ASSERT_EQ(symlink(appBundleClientPath, link.c_str()), 0);
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  Outcome run = runWizard();
  EXPECT_EQ(run.out, opening() + probeOk() + foundBeside(link) + signIn(1, kBeside));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(calls(), (std::vector<std::string>{"tailscale status --json", "tailscale syspolicy list", "tailscale switch --list", "tailscale debug prefs",
                                               "tailscale " + loginCommand(),
                                               "tailscale status --json", "open " + kLink,
                                               "tailscale status", "tailscale status --json"}));
}

}  // namespace
