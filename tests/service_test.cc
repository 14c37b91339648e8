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

}  // namespace
