// Whole runs where the client behaves as the real one may: a sign-in that
// never finishes, commands that hang, a session or none to sign out, and the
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
              opening() + probeOk() + foundAndSignedOut(client()) + hints() + watch(c.link ? 1 : 30) +
                           words + waiting + "\n" +
                           error(std::string("Could not connect to the radod network: ") + c.why) + fatalEnd())
        << c.name;
    EXPECT_EQ(run.status, 1) << c.name;
    const double limit = 15 * 60 * ZEVADAZ_QUICK_SECOND_MS / 1000.0;
    EXPECT_GE(run.seconds, limit) << c.name;
    EXPECT_LT(run.seconds, limit + 30) << c.name;
    EXPECT_FALSE(upStillRuns()) << c.name;
    EXPECT_EQ(exists(fake_ + "/up-ignored-term"), c.link) << c.name;
    std::vector<std::string> lines = calls();
    EXPECT_EQ(lines.back(), c.link ? "open " + kLink : "tailscale status --json") << c.name;
    forgetRun();
  }
}

TEST_F(ClientRunsTest, CommandsThatHangAreEndedAndTheRunGoesOn) {
  struct Case {
    const char* name;
    const char* file;
    const char* value;
    std::string signOut;
    int dots;
    double atLeast;  // its limit, in seconds of this build
  } cases[] = {
      // A poll that hangs has written a link already: it counts only once it has ended.
      {"poll", "hang-polls", "1", signOut(), 2, 1.0},
      {"logout", "logout-mode", "hang", signOutFailed("no answer in 30 seconds"), 1, 3.0},
      // The final status's own line stays on screen.
      {"final status", "status-mode", "hang", signOut(), 1, 1.0},
  };
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  for (const Case& c : cases) {
    fake(c.file, c.value);
    Outcome run = runWizard();
    EXPECT_EQ(run.out, opening() + probeOk() + found(client()) + c.signOut + signIn(c.dots)) << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_GE(run.seconds, c.atLeast) << c.name;
    EXPECT_LT(run.seconds, c.atLeast + 8) << c.name;
    forgetRun();
    remove((fake_ + "/" + c.file).c_str());
  }
}

TEST_F(ClientRunsTest, SignOutFollowsTheClientsState) {
  struct Case {
    const char* state;  // "" : the document names none
    const char* logoutStatus;
    std::string transcript;
    bool logout;
  } cases[] = {
      {"NeedsLogin", "0", noSession(), false},
      {"Running", "0", signOut(), true},
      {"Running", "1", signOutFailed("exit status 1"), true},
      {"Stopped", "0", signOut(), true},
      {"", "0", signOut(), true},
  };
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  for (const Case& c : cases) {
    fake("backend-state", c.state);
    fake("logout-status", c.logoutStatus);
    Outcome run = runWizard();
    EXPECT_EQ(run.out, opening() + probeOk() + found(client()) + c.transcript + signIn(1))
        << c.state << " " << c.logoutStatus;
    std::vector<std::string> lines = calls();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "tailscale logout"), c.logout ? 1 : 0) << c.state;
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
  EXPECT_EQ(run.out, opening() + probeOk() + foundAndSignedOut(link) + signIn(1));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(calls(), (std::vector<std::string>{"tailscale status --json", "tailscale debug prefs", "tailscale logout",
                                               "tailscale " + upCommand(),
                                               "tailscale status --json", "open " + kLink,
                                               "tailscale status", "tailscale status --json"}));
}

}  // namespace
