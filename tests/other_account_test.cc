// Whole runs on a Mac whose client holds other accounts beside the one in
// use: none is signed out or taken over; the radod network's account is
// switched to when it is there, added otherwise, and the end says how to
// go back.
#include "wizard_fixture.h"

namespace {

// The employee's own account on the vendor's server, and the radod
// network's, in each state.
const std::string kAnn = "3c1d ann@gmail.test ann@gmail.test - Running";
std::string radods(const std::string& state, const std::string& server = loginServerURL) {
  return "8f2a login.radod.test employee@radod.test " + server + " " + state;
}
const std::string kAdded = "5d0e login.radod.test employee@radod.test https://login.radod.test Running *\n";

// The line that says the radod network's account beside the one in use is used.
std::string switchedBeside() {
  return info("Checking for existing session...") +
         "  This Mac's other Tailscale account, ann@gmail.test, stays on it: the radod network's account is used.\n  " +
         kOneAtATime;
}
const std::string kKept = ok("Already signed in to the radod network as employee@radod.test — keeping this session.");
const std::string kBackToAnn = kSignedInAs + wayBack("ann@gmail.test", "3c1d");

class OtherAccountTest : public ClientOnPathTest {
 protected:
  void SetUp() override {
    ClientOnPathTest::SetUp();
    fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  }
  // The client as it was before any run: the employee's own account in use.
  void freshClient() {
    for (const char* file : {"accounts", "control-url", "backend-state"}) remove((fake_ + "/" + file).c_str());
  }
  // The calls from the accounts' list to "up" or "login", that one included.
  std::vector<std::string> sessionCalls() {
    std::vector<std::string> all = calls(), part;
    bool on = false;
    for (const std::string& call : all) {
      on = on || call.rfind("tailscale switch --list", 0) == 0;
      if (on) part.push_back(call);
      if (call.rfind("tailscale up ", 0) == 0 || call.rfind("tailscale login ", 0) == 0) break;
    }
    return part;
  }
};

TEST_F(OtherAccountTest, TheRadodAccountBesideIsSwitchedToAndTheOtherStays) {
  struct Case {
    const char* name;
    std::string accounts, version, transcript;
    std::vector<std::string> calls;
    std::string left;
  } cases[] = {
      {"running: kept", kAnn + " *\n" + radods("Running") + "\n", "1.82.5",
       switchedBeside() + kKept + keptHints() + settle() + connected(kBackToAnn),
       {"tailscale switch --list", "tailscale debug prefs", "tailscale switch 8f2a", "tailscale debug prefs", "tailscale status --json",
        "tailscale up --login-server https://login.radod.test --reset"},
       kAnn + " \n" + radods("Running") + " *\n"},
      // Its switch says it is stopped and exits 1; the settings decide.
      {"stopped: brought up, no sign-in", kAnn + " *\n" + radods("Stopped") + "\n", "1.82.5",
       switchedBeside() + kKept + keptHints() + settle() + connected(kBackToAnn),
       {"tailscale switch --list", "tailscale debug prefs", "tailscale switch 8f2a", "tailscale debug prefs", "tailscale status --json",
        "tailscale up --login-server https://login.radod.test --reset"},
       kAnn + " \n" + radods("Stopped") + " *\n"},
      // Its sign-in has ended: signed in again, on the server as it writes it.
      {"signed out, the JSON list", kAnn + " *\n" + radods("NeedsLogin", "https://login.radod.test/") + "\n", "1.96.0",
       switchedBeside() + info("The radod network's account needs a new sign-in — continuing.") + signIn(1, kBackToAnn),
       {"tailscale switch --list --json", "tailscale debug prefs", "tailscale switch 8f2a", "tailscale debug prefs", "tailscale status --json",
        "tailscale up --login-server https://login.radod.test/ --reset"},
       kAnn + " \n8f2a login.radod.test employee@radod.test https://login.radod.test/ Running *\n"},
      // Named after the radod network's server, but on another: switched
      // back from, and the radod network's account is added.
      {"another server of the same name", kAnn + " *\n" + radods("Running", "https://login.radod.test:8443") + "\n",
       "1.82.5", addedBeside("ann@gmail.test") + signIn(1, kBackToAnn),
       {"tailscale switch --list", "tailscale debug prefs", "tailscale switch 8f2a", "tailscale debug prefs", "tailscale switch 3c1d",
        "tailscale " + loginCommand()},
       kAnn + " \n" + radods("Running", "https://login.radod.test:8443") + " \n" + kAdded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    accounts(c.accounts);
    fake("version", c.version);
    Outcome run = runWizard();
    EXPECT_EQ(withDots(run.out, 1), opening() + probeOk() + found(client()) + c.transcript);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(sessionCalls(), c.calls);
    EXPECT_EQ(readFile(fake_ + "/accounts"), c.left);
    forgetRun();
  }
}

TEST_F(OtherAccountTest, TheRadodAccountInUseIsKeptOrSignedInAgainWhateverIsBeside) {
  struct Case {
    const char* name;
    std::string accounts, transcript, left;
  } cases[] = {
      {"running", radods("Running") + " *\n" + kAnn + "\n",
       found(client()) + info("Checking for existing session...") + kKept + keptHints() + settle() + connected(),
       radods("Running") + " *\n" + kAnn + "\n"},
      {"its sign-in ended", radods("NeedsLogin") + " *\n" + kAnn + "\n", found(client()) + noSession() + signIn(1),
       radods("Running") + " *\n" + kAnn + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    accounts(c.accounts);
    Outcome run = runWizard();
    EXPECT_EQ(withDots(run.out, 1), opening() + probeOk() + c.transcript);
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> lines = calls();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "tailscale " + upCommand()), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("tailscale switch ", 0) == 0; }),
              1);  // the list
    EXPECT_EQ(readFile(fake_ + "/accounts"), c.left);
    forgetRun();
  }
}

TEST_F(OtherAccountTest, AnotherOrganisationsAccountStaysAndTheRadodOneIsAdded) {
  accounts("77aa login.acme.test ann@acme.test https://login.acme.test Running *\n");
  Outcome run = runWizard();
  EXPECT_EQ(withDots(run.out, 1), opening() + probeOk() + found(client()) + addedBeside("ann@acme.test") +
                                      signIn(1, kSignedInAs + wayBack("ann@acme.test", "77aa")));
  EXPECT_EQ(sessionCalls(),
            (std::vector<std::string>{"tailscale switch --list", "tailscale debug prefs", "tailscale " + loginCommand()}));
  EXPECT_EQ(readFile(fake_ + "/accounts"), "77aa login.acme.test ann@acme.test https://login.acme.test Running \n" + kAdded);
}

TEST_F(OtherAccountTest, AccountsThatCannotBeReadAreNeverSignedOutOrTakenOver) {
  // The account in use is named by the status, as the client's; without
  // its ID, the way back is the menu.
  const std::string menu = kSignedInAs + wayBack(kOwnAccount, "");
  for (const char* mode : {"fail", "garbage"}) {
    SCOPED_TRACE(mode);
    freshClient();
    fake("accounts-mode", mode);
    Outcome run = runWizard();
    EXPECT_EQ(withDots(run.out, 1), opening() + probeOk() + found(client()) + addedBeside() + signIn(1, menu));
    EXPECT_EQ(sessionCalls(),
              (std::vector<std::string>{"tailscale switch --list", "tailscale debug prefs", "tailscale " + loginCommand()}));
    EXPECT_NE(lastRecord().find("accounts: not read ("), std::string::npos) << lastRecord();
    forgetRun();
  }
  // Nobody named, nor a session: an empty account, or another server's
  // whose sign-in ended. Added all the same.
  freshClient();
  fake("backend-state", "NeedsLogin");
  fake("accounts-mode", "fail");
  Outcome run = runWizard();
  EXPECT_EQ(withDots(run.out, 1), opening() + probeOk() + found(client()) + noSession() + signIn(1));
  EXPECT_EQ(sessionCalls(),
            (std::vector<std::string>{"tailscale switch --list", "tailscale debug prefs", "tailscale " + loginCommand()}));
}

TEST_F(OtherAccountTest, EveryWayOutThatIsNotConnectedGivesTheAccountInUseBack) {
  // "login" moves the client to a new, empty account at once; whatever
  // ends the run short of connected, the employee's account is in use
  // again, and the screen says so only once the client shows it.
  const std::string failedUp =
      error("Could not connect to the radod network: backend error: could not reach the login server (exit status 1)");
  const std::string notBack = "  Your other Tailscale account, ann@gmail.test, may not be in use again.\n"
                              "  To use it, choose ann@gmail.test in the Tailscale menu in the menu bar, or run "
                              "tailscale switch 3c1d.\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string accounts;  // before the run
    std::string ending;    // from the failure's error line to the help
    std::vector<std::string> lastCalls;
    std::string left;      // the accounts after it
  } cases[] = {
      {"a failed sign-in", {{"up-mode", "fail"}}, kAnn + " *\n", failedUp + inUseAgain("ann@gmail.test"),
       {"tailscale switch 3c1d", "tailscale switch --list"}, kAnn + " *\n"},
      {"signed in, never online", {{"online", "false"}, {"health", "no relay"}}, kAnn + " *\n",
       waitLine("Waiting for this Mac to come online", 30) +
           error("Signed in, but this Mac did not come online in the radod network: no relay") +
           "  Ask your IT team: the radod network's server or its relays cannot be reached from this network.\n" +
           inUseAgain("ann@gmail.test"),
       {"tailscale switch 3c1d", "tailscale switch --list"}, kAnn + " *\n" + kAdded.substr(0, kAdded.size() - 3) + " \n"},
      // Its switch fails: nothing is said to be back that is not.
      {"the switch back failing", {{"up-mode", "fail"}, {"switch-fails", "3c1d"}}, kAnn + " *\n", failedUp + notBack,
       {"tailscale switch 3c1d", "tailscale switch --list"}, kAnn + " \n"},
      // The list cannot be read: switched back by the name the status gives,
      // and confirmed by it.
      {"the list unreadable", {{"up-mode", "fail"}, {"accounts-mode", "fail"}, {"login-name", "ann@gmail.test"}},
       kAnn + " *\n", failedUp + inUseAgain("ann@gmail.test"),
       {"tailscale switch ann@gmail.test", "tailscale status --json"}, kAnn + " *\n"},
      // A name of its own ends in "*": the status says which is in use.
      {"a name ending in *", {{"up-mode", "fail"}, {"login-name", "ann@gmail.test"}},
       "1a1a other.test bob* - Stopped\n" + kAnn + " *\n", failedUp + inUseAgain("ann@gmail.test"),
       {"tailscale switch 3c1d", "tailscale switch --list", "tailscale status --json"},
       "1a1a other.test bob* - Stopped\n" + kAnn + " *\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshClient();
    for (const char* file : {"up-mode", "online", "health", "switch-fails", "accounts-mode", "login-name"})
      remove((fake_ + "/" + file).c_str());
    for (const auto& [file, value] : c.files) fake(file, value);
    accounts(c.accounts);
    Outcome run = runWizard();
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(endsWith(run.out, c.ending + fatalEnd())) << run.out << lastRecord();
    EXPECT_EQ(run.out.find("Tailscale account, bob"), std::string::npos) << run.out;
    std::vector<std::string> all = calls();
    ASSERT_GE(all.size(), c.lastCalls.size());
    EXPECT_EQ(std::vector<std::string>(all.end() - c.lastCalls.size(), all.end()), c.lastCalls);
    EXPECT_EQ(readFile(fake_ + "/accounts"), c.left);
    forgetRun();
  }
}

TEST_F(OtherAccountTest, ThisOrganisationsAccountIsKnownByItsTailnetWhenItsSettingsFail) {
  // Its settings cannot be read, but its tailnet is the radod network's
  // server's host: kept, and no second account added.
  for (const char* mode : {"fail", "hang"}) {
    SCOPED_TRACE(mode);
    fake("prefs-mode", mode);
    accounts(radods("Running") + " *\n" + kAnn + "\n");
    Outcome run = runWizard();
    EXPECT_EQ(withDots(run.out, 1), opening() + probeOk() + found(client()) + info("Checking for existing session...") +
                                        kKept + keptHints() + settle() + connected());
    EXPECT_EQ(calls().back(), "tailscale status --json");
    EXPECT_TRUE(recordLines("tailscale login").empty());
    forgetRun();
  }
}

TEST_F(OtherAccountTest, TheWayBackByCommandOnlyWhereTheCommandIsOnPath) {
  remove(client().c_str());
  clientInAppBundle(0755);
  accounts(kAnn + " *\n");
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  Outcome run = runWizard();
  EXPECT_EQ(withDots(run.out, 1), opening() + probeOk() + found(appBundleClientPath) + addedBeside("ann@gmail.test") +
                                      signIn(1, kSignedInAs + wayBack("ann@gmail.test", "")));
  EXPECT_EQ(run.status, 0);
}

TEST_F(OtherAccountTest, TheStandInsLoginRefusesWhatUpTakes) {
  // As the client's own "login": no --reset, so a run that gave it one
  // would fail in every test above.
  std::string err = fake_ + "/login-errors";
  int status = system(("FAKE=" + fake_ + " TAILSCALE_BE_CLI=1 " + client() + " login --login-server " +
                       loginServerURL + " --reset 2>" + err)
                          .c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(readFile(err), "flag provided but not defined: -reset\n");
}

}  // namespace
