// Whole runs where the client's service is not running yet: macOS runs it
// only once the app has been launched and the user has allowed its system
// extension, so the wizard launches the app and waits for the service.
#include "wizard_fixture.h"

namespace {

TEST_F(WizardTest, AfterInstallingLaunchesTheAppAndWaitsForItsService) {
  servePackage(package(1000));
  fake("install-to", appBundleClientPath);  // the package installs the app
  fake("service", "after-open");
  fake("starting-checks", "2");
  fake("status.json", R"({"BackendState":"NeedsLogin","AuthURL":")" + kLink + "\"}");
  Outcome run = runWizard();
  std::string pkg = packagePath();
  EXPECT_EQ(run.out, downloadLead() + progressOf(1000) + "\n" + sudoInstall() +
                         ok("Tailscale installed.") + waitForService(3) + ok("Tailscale is running.") + signIn(1));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  // Down until the app was opened; then starting for two checks, then running.
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"id -Gn", "spctl --assess --type install -vv " + pkg} +
                rootInstallCalls("sudo", pkg) +
                std::vector<std::string>{"tailscale status --json", "id -Gn", "open " + appBundle(),
                                      "tailscale status --json", "tailscale status --json", "tailscale status --json", "tailscale syspolicy list", "tailscale " + upCommand(),
                                      "tailscale status --json", "open " + kLink,
                                      "tailscale status", "tailscale status --json"}));
}

TEST_F(WizardTest, FoundClientWhoseAppIsNotRunning) {
  clientInAppBundle(0755);
  servePackage("unused");
  fake("service", "after-open");
  fake("starting-checks", "0");
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  Outcome run = runWizard();
  std::string client = appBundleClientPath;
  EXPECT_EQ(run.out, opening() + probeOk() + ok("Tailscale found at " + client) + waitForService(1) +
                         ok("Tailscale is running.") + addedBeside() + signIn(1, kSignedInAs + wayBack(kOwnAccount, "")));
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> lines = calls();
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7),
            (std::vector<std::string>{"tailscale status --json", "id -Gn", "open " + appBundle(),
                                      "tailscale status --json", "tailscale syspolicy list", "tailscale switch --list", "tailscale debug prefs"}));
}

TEST_F(WizardTest, ServiceThatNeverStarts) {
  struct Case {
    const char* name;
    bool inAppBundle;  // otherwise on PATH, with no app to open
    const char* service;
    const char* hangChecks;  // status checks that hang, by number
    const char* why;
  } cases[] = {
      {"never running", false, "never", "", "exit status 1"},
      {"stuck starting", true, "starting", "", "it is still starting"},
      // The first check and the last: each is given 10 s, then killed.
      {"hanging", false, "never", "1 61", "no answer in 10 seconds"},
  };
  servePackage("unused");
  for (const Case& c : cases) {
    if (c.inAppBundle) clientInAppBundle(0755);
    else clientOnPath();
    std::string client = c.inAppBundle ? appBundleClientPath : bin_ + "/tailscale";
    fake("service", c.service);
    fake("hang-checks", c.hangChecks);
    // Five minutes of waiting, in the quick binary's seconds.
    RunOptions options;
    options.quick = true;
    Outcome run = runWizard(options);
    EXPECT_EQ(run.out, opening() + probeOk() + ok("Tailscale found at " + client) + waitForService(60) +
                           error(std::string("Tailscale did not start: ") + c.why) + fatalEnd())
        << c.name;
    EXPECT_EQ(run.status, 1) << c.name;
    std::vector<std::string> expected(61, "tailscale status --json");
    expected.insert(expected.begin() + 1, "id -Gn");
    if (c.inAppBundle) expected.insert(expected.begin() + 2, "open " + appBundle());
    EXPECT_EQ(calls(), expected) << c.name;  // neither logout nor up
    forgetRun();
    removeTree(appBundle());
    remove((bin_ + "/tailscale").c_str());
  }
}

TEST_F(WizardTest, ServiceThatNeverStartsIsExplainedByWhatMacOSSays) {
  // Its extension not allowed, its VPN configuration never allowed: named,
  // with where to allow it; an extension never set up leaves nothing to say.
  struct Case {
    const char* name;
    const char* extension;
    const char* vpn;
    std::string causes;
    std::vector<std::string> recorded;
  } cases[] = {
      {"the extension waits for the user", "activated waiting for user", "Connected",
       "  macOS is waiting for you to allow Tailscale's network extension. Allow it in System Settings → General "
       "→ Login Items & Extensions → Network Extensions (macOS 15 and later) or System Settings → Privacy "
       "& Security (macOS 14 and earlier), then run this again.\n",
       {"cause: the network extension [activated waiting for user]"}},
      {"no VPN configuration allowed", "activated enabled", "none",
       "  macOS has not been allowed to add Tailscale's VPN configuration. Open Tailscale, click Allow when macOS asks "
       "to add VPN configurations, then run this again.\n",
       {"cause: no VPN configuration of Tailscale's"}},
      {"never set up", "none", "none", "", {}},
  };
  servePackage("unused");
  clientOnPath();
  fake("service", "never");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake("extension-state", c.extension);
    fake("vpn-state", c.vpn);
    RunOptions options;
    options.quick = true;
    Outcome run = runWizard(options);
    EXPECT_TRUE(endsWith(run.out, waitForService(60) + error("Tailscale did not start: exit status 1") + c.causes +
                                      fatalEnd()))
        << run.out;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(recordLines("cause:"), c.recorded);
    // macOS is asked, the client's service (which does not answer) is not.
    EXPECT_EQ(readFile(fake_ + "/systemextensionsctl-calls"), "systemextensionsctl list\n");
    std::vector<std::string> asked = calls();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "tailscale syspolicy list"), 0);
    remove((fake_ + "/systemextensionsctl-calls").c_str());
    forgetRun();
  }
}

}  // namespace
