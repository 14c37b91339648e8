// What the employee sees while the client connects: a server the client
// cannot reach, a sign-in that takes a while, and who is connected at the end.
#include "wizard_fixture.h"

namespace {

// What the stand-in client says in its status when it cannot reach the server.
const std::string kCannotReach = "fetch control key: Get \"" + std::string(loginServerURL) +
                                 "/key?v=109\": dial tcp: lookup login.radod.test: no such host";

class ConnectStepTest : public ClientOnPathTest {
 protected:
  // A poll's document whose Health holds `entry`.
  static std::string health(const std::string& entry) {
    return R"({"BackendState":"NeedsLogin","AuthURL":"","Health":["Tailscale is starting. Please wait.",")" + entry +
           "\"]}";
  }
};

TEST_F(ConnectStepTest, ServerThatCannotBeReachedEndsTheWaitInTheClientsWords) {
  // "up" says nothing and retries for ever; its status says why, in the
  // words of a recent client or of an older one.
  for (bool older : {false, true}) {
    fake("up-mode", "unreachable");
    if (older) fake("old-health", "");
    Outcome run = runWizard();
    EXPECT_EQ(run.out, opening() + probeOk() + foundBeside(client()) + hints() + watch(30) + "\n" +
                           error("Could not connect to the radod network: Tailscale cannot reach the radod network's "
                                 "server: " +
                                 kCannotReach) +
                           inUseAgain() + fatalEnd())
        << older;
    EXPECT_EQ(run.status, 1) << older;
    // The watch (30 polls of 100 ms here) and a little more, not 15 minutes.
    EXPECT_LT(run.seconds, 30.0) << older;
    EXPECT_FALSE(upStillRuns()) << older;
    std::vector<std::string> lines = calls();
    // The last poll (no status, no browser), then the account in use before,
    // again, and confirmed.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "tailscale status --json") << older;
    EXPECT_EQ(lines[lines.size() - 2], "tailscale switch 8f2a") << older;
    EXPECT_EQ(lines.back(), "tailscale switch --list") << older;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "tailscale status"), 0) << older;
    // Once in the record, however many polls said it, the address as its host.
    EXPECT_EQ(recordLines("client health: "),
              std::vector<std::string>{"client health: fetch control key: Get \"https://login.radod.test\": dial tcp: "
                                       "lookup login.radod.test: no such host"})
        << older << "\n"
        << lastRecord();
    // Why "up" was ended: not its time limit.
    std::vector<std::string> up = recordLines("client login --login-server ");
    ASSERT_FALSE(up.empty());
    EXPECT_NE(up.back().find(": ended by the wizard after the client's login error (signal: terminated) in "),
              std::string::npos)
        << up.back();
    forgetRun();
  }
}

TEST_F(ConnectStepTest, ALoginErrorThatNamesWhatBlocksItIsExplained) {
  // Screen Time's block, as a client since 1.70 says it in its login error.
  const std::string blocked = "macOS Screen Time is blocking network access: read tcp 10.0.0.2:50112->"
                              "203.0.113.7:443: read: connection reset by peer";
  fake("up-mode", "unreachable");
  fake("status.json", health("You are logged out. The last login error was: " + blocked));
  Outcome run = runWizard();
  EXPECT_TRUE(endsWith(run.out, error("Could not connect to the radod network: Tailscale cannot reach the radod "
                                      "network's server: " + blocked) +
                                    "  Screen Time blocks Tailscale on this Mac. In System Settings \u2192 Screen "
                                    "Time \u2192 Content & Privacy, allow unrestricted web content (or ask whoever "
                                    "set Screen Time), then run this again.\n" +
                                    inUseAgain() + fatalEnd()))
      << run.out;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(recordLines("cause:"), std::vector<std::string>{"cause: the client warns: " + blocked});
}

TEST_F(ConnectStepTest, LoginErrorThatClearsOrComesWithALinkChangesNothing) {
  // Errors while "up" gets through; gone by the last poll, it connects.
  fake("up-mode", "done");
  fake("up-polls", "30");
  fake("status.json", health("You are logged out. The last login error was: fetch control key: 502 Bad Gateway"));
  for (int poll = 1; poll <= 3; ++poll)
    fake("status-" + std::to_string(poll) + ".json", health("not logged in, last login error=  EOF  "));
  fake("status-30.json", R"({"BackendState":"Starting","AuthURL":"","Health":null})");
  Outcome run = runWizard();
  EXPECT_EQ(run.out, opening() + probeOk() + foundBeside(client()) + hints() + watch(30) + settle() + connected(kBeside));
  EXPECT_EQ(run.status, 0);
  // Each change once, trimmed.
  EXPECT_EQ(recordLines("client health: "),
            (std::vector<std::string>{"client health: EOF", "client health: fetch control key: 502 Bad Gateway"}))
      << lastRecord();
  forgetRun();
  for (int poll = 1; poll <= 3; ++poll) remove((fake_ + "/status-" + std::to_string(poll) + ".json").c_str());
  remove((fake_ + "/status-30.json").c_str());
  remove((fake_ + "/up-polls").c_str());
  remove((fake_ + "/up-mode").c_str());

  // A link in the same document as an error: the sign-in goes ahead.
  fake("status.json", R"({"AuthURL":")" + kLink + R"(","Health":["last login error: none that matters"]})");
  run = runWizard();
  EXPECT_EQ(run.out, opening() + probeOk() + foundBeside(client()) + signIn(1, kBeside));
  EXPECT_EQ(run.status, 0);
}

TEST_F(ConnectStepTest, LongSignInIsAnnounced) {
  // The page opened, and the employee takes a few seconds (30 wizard
  // seconds here) to sign in: past 10, the wait is said.
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  fake("sign-in-seconds", "3");
  Outcome run = runWizard();
  EXPECT_EQ(run.out, opening() + probeOk() + foundBeside(client()) + hints() + watch(1) +
                         "\nTo authenticate, visit:\n\n\t" + kLink + "\n\n" +
                         info("Waiting for you to finish signing in (this window waits up to 15 minutes)...") +
                         "Success.\n" + settle() + connected(kBeside));
  EXPECT_EQ(run.status, 0);
}

TEST_F(ConnectStepTest, WhoIsConnectedIsShownAsPlainText) {
  // Names come from the server: what could move the cursor, change colours,
  // turn the text around or break the line is a space on screen.
  fake("backend-state", "Running");
  fake("control-url", loginServerURL);
  fake("login-name", R"(emp\u001b[2J\u202eloyee\u2028\u0085@radod.test)");
  Outcome run = runWizard();
  const std::string login = "emp [2J loyee  @radod.test";
  EXPECT_EQ(run.out, opening() + probeOk() + found(client()) + info("Checking for existing session...") +
                         ok("Already signed in to the radod network as " + login + " — keeping this session.") +
                         keptHints() + settle() +
                         connected("     This Mac is this-mac at 100.101.102.103, signed in as " + login + ".\n"));
  // Which client it was, once, from the first document that said.
  EXPECT_EQ(recordLines("client: version"), std::vector<std::string>{"client: version 1.82.5-t1234abcd-g5678"});
}

}  // namespace
