// Whole runs and checks on a Mac whose management profile sets the client's
// coordination server: another server's stops the run before anything is
// changed; this organisation's is kept to; a list that cannot be read is
// passed over.
#include "wizard_fixture.h"

namespace {

const std::string kElsewhere =
    error("This Mac's management profile sends Tailscale to another server, login.old.example, not to the radod "
          "network's.") +
    "  The profile decides it, whatever this program asks, so nothing was changed on this Mac.\n";

class ManagedTest : public ClientOnPathTest {
 protected:
  void SetUp() override {
    ClientOnPathTest::SetUp();
    fake("status.json", R"({"BackendState":"NeedsLogin","AuthURL":")" + kLink + "\"}\n");
  }
  // A run as on a Mac without a profile: the radod network's account added
  // beside the employee's own.
  std::string unmanaged() { return opening() + probeOk() + foundBeside(client()) + signIn(1, kBeside); }
};

TEST_F(ManagedTest, AnotherServersProfileStopsTheRunBeforeAnythingChanges) {
  for (const char* setting : {"LoginURL", "ControlURL"}) {
    SCOPED_TRACE(setting);
    fake("syspolicy", std::string(setting) + " MDM-Device https://login.old.example\n"
                                             "ManagedByOrganizationName MDM-Device Old-IT\n");
    Outcome run = runWizard();
    EXPECT_EQ(run.out, opening() + probeOk() + found(client()) + kElsewhere + "  Ask your IT team to change the profile's " +
                           setting + " to https://login.radod.test.\n" + fatalEnd());
    EXPECT_EQ(run.status, 1);
    // Nothing signed out, switched, or brought up.
    EXPECT_EQ(calls(), (std::vector<std::string>{"tailscale status --json", "tailscale syspolicy list"}));
    EXPECT_EQ(recordLines("policies:"),
              (std::vector<std::string>{"policies: " + std::string(setting) +
                                            " https://login.old.example/, set by this Mac's management profile",
                                        "policies: another server than this organisation's: stopped before anything "
                                        "is changed"}));
    forgetRun();
  }
}

TEST_F(ManagedTest, ThisOrganisationsProfileOrAListThatCannotBeReadLeavesTheRunAsItIs) {
  struct Case {
    const char* name;
    std::string policies, mode, version;
    std::vector<std::string> recorded;
    const char* binary = ZEVADAZ_BINARY;
  } cases[] = {
      {"the radod network's server, written otherwise", "LoginURL MDM-Device HTTPS://Login.Radod.test:443/\n", "",
       "1.82.5",
       {"policies: LoginURL https://Login.Radod.test:443/, set by this Mac's management profile",
        "policies: the profile sets this organisation's server: in place"}},
      {"other policies only", "Hostname MDM-Device ann-mac\n", "", "1.82.5",
       {"policies: 1, none sets the coordination server"}},
      {"the list fails", "", "fail", "1.82.5", {"policies: not read (exit status 1), passed over"}},
      {"the list hangs", "", "hang", "1.82.5", {"policies: not read (no answer in 10 s), passed over"}},
      {"an unknown shape", "", "garbage", "1.82.5", {"policies: not read (an answer of unknown shape), passed over"}},
      {"a client before 1.78: not asked", "LoginURL MDM-Device https://login.old.example\n", "", "1.76.1",
       {"policies: not asked (the client is older than 1.78)"},
       ZEVADAZ_NO_VERSION_CHECK_BINARY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake("syspolicy", c.policies);
    fake("syspolicy-mode", c.mode);
    fake("version", c.version + "-t1234abcd-g5678");
    RunOptions options;
    options.binary = c.binary;
    Outcome run = runWizard(options);
    EXPECT_EQ(run.out, unmanaged());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(recordLines("policies:"), c.recorded);
    forgetRun();
  }
}

TEST_F(ManagedTest, CheckSaysWhetherAProfileSetsTheServer) {
  fake("control-url", loginServerURL);
  serve(allServers());
  const std::string found = ok("Tailscale 1.82.5 found at " + bin_ + "/tailscale.");
  const std::string signedIn = ok("Signed in to the radod network as employee@radod.test (100.101.102.103).");

  fake("syspolicy", "LoginURL MDM-Device https://login.radod.test\n");
  Outcome ours = runCheck();
  EXPECT_NE(ours.out.find(found + ok("This Mac's management profile sets the radod network's server.") + signedIn),
            std::string::npos)
      << ours.out;
  EXPECT_EQ(ours.status, 0);
  forgetRun();

  fake("syspolicy", "LoginURL MDM-Device https://login.old.example\n");
  Outcome elsewhere = runCheck();
  EXPECT_NE(elsewhere.out.find(found +
                               error("This Mac's management profile sends Tailscale to another server, "
                                     "login.old.example, not to the radod network's.") +
                               signedIn),
            std::string::npos)
      << elsewhere.out;
  EXPECT_NE(elsewhere.out.find("  - Ask IT: change the management profile's LoginURL to https://login.radod.test; "
                               "until then the run stops before signing in.\n"),
            std::string::npos)
      << elsewhere.out;
  EXPECT_EQ(elsewhere.status, 1);
  // Asked and read: nothing changed.
  EXPECT_TRUE(onlyReads(calls())) << testing::PrintToString(calls());
}

}  // namespace
