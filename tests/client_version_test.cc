// A client older than the organisation's server accepts (1.80.0 in the test
// build): updated from the vendor's package before its session is touched,
// or, where the package cannot update it, the employee is told how.
#include "wizard_fixture.h"

namespace {

// The record's first line about the client quotes this string in full, but the screen and the
// later record lines show only what stands before the first '-', here 1.58.2. Expected texts
// therefore need the short form.
const std::string kOld = "1.58.2-t1234abcd-g5678";
// At 1.82.5 this clears the floor of 1.80.0, so an update that reports it lets the run go on to
// the sign-in.
const std::string kNew = "1.82.5-t1234abcd-g5678";

// The sentence has no ending, because callers add their own: the update goes on with a dash, the
// App Store's message with a colon. Pass the short version ("1.58.2"), not kOld, whose suffix the
// screen does not show.
std::string older(const std::string& version) {
  return "Tailscale " + version + " is older than the radod network accepts (1.80.0 or later)";
}

// Fixture for runs that meet a client of a chosen version. SetUp puts no client in place, so each
// test decides between the vendor's app, a command on PATH, or none at all. Most tests compare the
// whole screen text, then use calls() and the record to prove what the screen cannot show, such as
// an installer that never ran.
class ClientVersionTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    // The sign-in link is there from the first poll, so a run that gets past the version check can
    // finish signing in. A test that needs another status writes this file again.
    fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  }
  // The vendor's app, of `version`, which the package updates to kNew.
  void vendorApp(const std::string& version) {
    clientInAppBundle(0755);
    fake("version", version);
    // A test that wants another outcome must fake this after calling vendorApp(), or this line
    // puts kNew back.
    fake("version-after-install", kNew);
    // The package installs over the very path where the old app stands, so the wizard finds the
    // updated client where it found the old one.
    fake("install-to", appBundleClientPath);
  }
  std::string app() { return appBundleClientPath; }
  // From the update's first line to the installer's last.
  std::string update(const std::string& version, size_t size) {
    // `version` is the short form, and `size` must be the length of the package served, since the
    // progress line is worked out from it: package(5000) goes with 5000. The text stops before the
    // result, because what follows differs: success, a wait for the service, or an error.
    return info(older(version) + " — downloading and installing the latest...") +
           info("Downloading Tailscale PKG for macOS...") + progressOf(static_cast<long long>(size)) + "\n" +
           sudoInstall();
  }
  // True if a command line of the run begins with `call`. Being a prefix, "tailscale switch" also
  // covers "tailscale switch --list"; the space in "installer " keeps out longer command names.
  bool called(const std::string& call) {
    std::vector<std::string> lines = calls();
    return std::find_if(lines.begin(), lines.end(), [&call](const std::string& l) { return l.rfind(call, 0) == 0; }) !=
           lines.end();
  }
};

TEST_F(ClientVersionTest, AProfileThatSendsTheClientElsewhereIsReadBeforeTheUpdate) {
  // A client that can say its policies is stopped before it is updated; one
  // too old to say is updated, then stopped, and the screen says the update
  // was a change.
  servePackage(package(5000));
  const std::string elsewhere =
      error("This Mac's management profile sends Tailscale to another server, login.old.example, not to the radod "
            "network's.");
  const std::string ask = "  Ask your IT team to change the profile's LoginURL to https://login.radod.test.\n";
  // Both versions are below the floor, so both would be updated if the profile did not matter.
  // They differ in whether the policy could be read before the update or only after it.
  struct Case {
    std::string version;
    bool updated;
    std::string stop;
  } cases[] = {
      {"1.79.0-t1234abcd-g5678", false,
       "  The profile decides it, whatever this program asks, so nothing was changed on this Mac.\n"},
      {kOld, true,
       "  The profile decides it, whatever this program asks, so nothing but Tailscale's update was changed on this "
       "Mac.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    vendorApp(c.version);
    fake("syspolicy", "LoginURL MDM-Device https://login.old.example\n");
    Outcome run = runWizard();
    std::string version = c.version.substr(0, c.version.find('-'));
    EXPECT_EQ(run.out, opening() + probeOk() + found(app()) +
                           (c.updated ? update(version, 5000) + ok("Tailscale updated to 1.82.5.") : "") + elsewhere +
                           c.stop + ask + fatalEnd());
    EXPECT_EQ(run.status, 1);
    // Installing goes through sudo, so its absence shows that the first client was stopped before
    // the update.
    EXPECT_EQ(called("sudo"), c.updated);
    // The prefix rules out reading the accounts as well as switching between them.
    EXPECT_FALSE(called("tailscale switch"));
    forgetRun();
    remove(app().c_str());
  }
}

TEST_F(ClientVersionTest, VendorAppIsUpdatedBeforeItsSessionIsTouched) {
  servePackage(package(5000));
  vendorApp(kOld);
  Outcome run = runWizard();
  // A loaded machine may print more dots before the link is seen; withDots brings them to the one
  // that signIn(1, ...) expects.
  EXPECT_EQ(withDots(run.out, 1), opening() + probeOk() + found(app()) + update("1.58.2", 5000) +
                                      ok("Tailscale updated to 1.82.5.") + addedBeside() + signIn(1, kSignedInAs + wayBack(kOwnAccount, "")));
  EXPECT_EQ(run.status, 0);
  // Updated first; only then are its accounts read, and one added.
  std::vector<std::string> lines = calls();
  // Matched by its beginning, because the arguments that follow are not the point here.
  auto installer = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("installer ", 0) == 0; });
  auto accounts = std::find(lines.begin(), lines.end(), "tailscale switch --list");
  ASSERT_NE(installer, lines.end());
  // Without this, a missing line would give end(), which lies behind the installer's line, and the
  // order check below would pass for accounts that were never read.
  ASSERT_NE(accounts, lines.end());
  EXPECT_LT(installer - lines.begin(), accounts - lines.begin());
  EXPECT_EQ(recordLines("client: version"),
            (std::vector<std::string>{"client: version " + kOld, "client: version 1.58.2, older than 1.80.0: updating",
                                      "client: version 1.82.5 after the update"}));
}

TEST_F(ClientVersionTest, VersionsAreComparedAsNumbers) {
  // At or above the floor, or not known: the run goes on as it always did.
  // 1.9 is older than 1.80.
  servePackage(package(5000));
  // In 1.9.3 the second number decides, 9 against 80, though as text "9" sorts after "8". In
  // 1.79.99 it is 79 against 80, and the 99 no longer counts. 2.0.0 is settled by its first
  // number, and 1.80 counts as 1.80.0. The "v" makes v1.58.2 unreadable as a version, so it is let
  // through unchecked.
  struct Case {
    std::string version;
    bool updated;
  } cases[] = {{"1.80.0-tabc", false}, {"1.80", false}, {"2.0.0", false}, {"v1.58.2", false},
               {"1.9.3-tabc", true},   {"1.79.99", true}};
  for (const Case& c : cases) {
    vendorApp(c.version);
    Outcome run = runWizard();
    // Without a '-', find returns npos and substr keeps the whole string, so "1.80" stays as it
    // is.
    std::string version = c.version.substr(0, c.version.find('-'));
    std::string expected = opening() + probeOk() + found(app()) +
                           (c.updated ? update(version, 5000) + ok("Tailscale updated to 1.82.5.") : "") + addedBeside() +
                           signIn(1, kSignedInAs + wayBack(kOwnAccount, ""));
    EXPECT_EQ(withDots(run.out, 1), expected) << c.version;
    EXPECT_EQ(run.status, 0) << c.version;
    EXPECT_EQ(called("installer "), c.updated) << c.version;
    if (c.version == "v1.58.2") {
      EXPECT_EQ(recordLines("client: version unknown"), std::vector<std::string>{"client: version unknown, not checked"});
    }
    forgetRun();
    remove((fake_ + "/version").c_str());
  }
}

TEST_F(ClientVersionTest, OldServiceThatAnswersOnIsWaitedForOnce) {
  // After the update the old client's service still answers, as the old
  // version: the app is opened, and the new one is waited for.
  servePackage(package(5000));
  vendorApp(kOld);
  fake("stale-service", "");
  Outcome run = runWizard();
  // "Tailscale is running." comes before the line about the update, because the new version is
  // known only once the new service answers.
  EXPECT_EQ(withDots(run.out, 1), opening() + probeOk() + found(app()) + update("1.58.2", 5000) + waitForService(1) +
                                      ok("Tailscale is running.") + ok("Tailscale updated to 1.82.5.") + addedBeside() +
                                      signIn(1, kSignedInAs + wayBack(kOwnAccount, "")));
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> lines = calls();
  // The whole line is compared, since the sign-in link is opened with "open" too.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "open " + appBundle()), 1);
  EXPECT_EQ(recordLines("service check: answers as"),
            std::vector<std::string>{"service check: answers as version " + kOld + ", the one before the update"});
  EXPECT_EQ(recordLines("client: version 1.82.5"), std::vector<std::string>{"client: version 1.82.5 after the update"});
}

TEST_F(ClientVersionTest, StandardAccountIsToldBeforeTheUpdatesDownload) {
  servePackage(package(5000));
  vendorApp(kOld);
  fake("id-mode", "standard");
  Outcome run = runWizard();
  EXPECT_EQ(run.status, 0) << run.out;
  // update() does not fit here: the notice falls between its first two lines. Only this stretch is
  // checked, which fixes the notice's place ahead of the download.
  EXPECT_NE(run.out.find(info(older("1.58.2") + " — downloading and installing the latest...") +
                         kAdministratorNeeded + info("Downloading Tailscale PKG for macOS...")),
            std::string::npos)
      << run.out;
}

TEST_F(ClientVersionTest, FirstInstallationBelowTheFloorIsSaidOnce) {
  // IT set the floor above what the vendor ships: no second download.
  servePackage(package(5000));
  // vendorApp() is not called, so the run starts with no client and takes the path of a first
  // installation.
  fake("install-to", appBundleClientPath);
  fake("version-after-install", "1.79.0-tabc");
  Outcome run = runWizard();
  EXPECT_EQ(run.out, downloadLead() + progressOf(5000) + "\n" + sudoInstall() + ok("Tailscale installed.") +
                         error("Tailscale 1.79.0 was installed, but the radod network accepts 1.80.0 or later: ask "
                               "IT.") +
                         fatalEnd());
  EXPECT_EQ(run.status, 1);
  // A second request would mean that the version check had started an update, which could only
  // fetch the same 1.79.0 again.
  EXPECT_EQ(packageRequests(*server_).size(), 1u);
  EXPECT_FALSE(called("tailscale up"));
}

TEST_F(ClientVersionTest, CheckTurnedOffLeavesAnOldClientAlone) {
  // The server must run even where no package is wanted, because the internet check asks it first.
  servePackage("unused");
  vendorApp(kOld);
  RunOptions options;
  options.binary = ZEVADAZ_NO_VERSION_CHECK_BINARY;
  Outcome run = runWizard(options);
  EXPECT_EQ(withDots(run.out, 1), opening() + probeOk() + found(app()) + addedBeside() + signIn(1, kSignedInAs + wayBack(kOwnAccount, "")));
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(called("installer "));
}

TEST_F(ClientVersionTest, UpdateThatDoesNotHelpEndsTheRunWithNothingSignedOut) {
  servePackage(package(5000));
  // "nightly" cannot be read as a version. Before an update that lets the run go on, as with
  // v1.58.2 above; after one it ends the run, just as a version below the floor does.
  struct Case {
    const char* name;
    std::string after;  // the version the package installs ("" keeps the old one)
    std::string stillLine;
  } cases[] = {
      {"still below", "1.79.9-tabc", "Tailscale is still 1.79.9 after the update"},
      {"not known", "nightly", "Tailscale is still unknown after the update"},
  };
  for (const Case& c : cases) {
    vendorApp(kOld);
    // Set after vendorApp(), which has just written kNew here.
    fake("version-after-install", c.after);
    Outcome run = runWizard();
    EXPECT_EQ(run.out, opening() + probeOk() + found(app()) + update("1.58.2", 5000) +
                           error(c.stillLine + ", older than the radod network accepts (1.80.0 or later): ask IT.") +
                           fatalEnd())
        << c.name;
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_FALSE(called("tailscale logout")) << c.name;
    EXPECT_FALSE(called("tailscale up")) << c.name;
    forgetRun();
  }
}

TEST_F(ClientVersionTest, FailedUpdateEndsAsAFailedInstallation) {
  // The download fails: the manual installation, after which the client is
  // still the old one. The installer fails: as for a missing client.
  serveNoPackage();
  vendorApp(kOld);
  Outcome run = runWizard();
  // The text is spelled out because update() includes the progress and installer lines, which a
  // download answered with 404 never reaches.
  EXPECT_EQ(run.out, opening() + probeOk() + found(app()) +
                         info(older("1.58.2") + " — downloading and installing the latest...") +
                         info("Downloading Tailscale PKG for macOS...") + manualPath("HTTP 404") +
                         error("Tailscale is still 1.58.2 after the update, older than the radod network accepts "
                               "(1.80.0 or later): ask IT.") +
                         fatalEnd());
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(called("tailscale logout"));
  // Clears the first half's calls, so that the checks below see only the second run.
  forgetRun();

  servePackage(package(5000));
  fake("installer-status", "1");
  run = runWizard();
  // Here the download completes and the installer itself fails. The run ends at once with the
  // installer's exit status, without the "still 1.58.2" message of the first half.
  EXPECT_EQ(run.out, opening() + probeOk() + found(app()) +
                         info(older("1.58.2") + " — downloading and installing the latest...") +
                         info("Downloading Tailscale PKG for macOS...") + progressOf(5000) + "\n" +
                         info("Running installer (requires sudo password)...") +
                         "installer: Package name is Tailscale\ninstaller: Installing at base path /\n"
                         "installer: The install failed.\n" +
                         installFailed("installer failed: exit status 1"));
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(called("tailscale logout"));
}

TEST_F(ClientVersionTest, AppStoreAppIsUpdatedInTheAppStore) {
  servePackage("unused");
  vendorApp(kOld);
  fromAppStore();
  Outcome run = runWizard();
  EXPECT_EQ(run.out, opening() + probeOk() + found(app()) +
                         error(older("1.58.2") + ": update it in the App Store, which opens now, then run this again.") +
                         fatalEnd());
  EXPECT_EQ(run.status, 1);
  // The full list shows that the status document alone was enough to learn the version, and that
  // neither accounts nor policies were read and nothing was installed.
  EXPECT_EQ(calls(), (std::vector<std::string>{"tailscale status --json",
                                               "open macappstore://apps.apple.com/app/id1475387142"}));
  EXPECT_EQ(recordLines("client: version 1.58.2, older"),
            std::vector<std::string>{"client: version 1.58.2, older than 1.80.0: the App Store's app, not updated"});
}

TEST_F(ClientVersionTest, ClientInstalledAnotherWayIsLeftToItsOwnWay) {
  // A command-line client, from Homebrew (its file in a Cellar) or not; the
  // vendor's app beside it changes nothing: the client found is the one in use.
  servePackage("unused");
  fake("version", kOld);
  struct Case {
    bool homebrew, appBeside;
  } cases[] = {{false, false}, {true, false}, {true, true}};
  for (const Case& c : cases) {
    // The bools print as digits, so a failure is labelled "00", "10" or "11": Homebrew first, then
    // the app beside it.
    std::string name = std::to_string(c.homebrew) + std::to_string(c.appBeside);
    std::string path = bin_ + "/tailscale";
    if (c.homebrew) {
      std::string cellar = root_.path() + "/Cellar/tailscale/1.58.2/bin/tailscale";
      makeParentDirectories(cellar);
      install("tailscale", cellar);
      // symlink fails if something already stands at the path.
      remove(path.c_str());
      // Only the link's target lies in a Cellar, so the Homebrew hint depends on following the
      // link, while the message still names the link's own path.
      EXPECT_EQ(symlink(cellar.c_str(), path.c_str()), 0);
    } else {
      clientOnPath();
    }
    if (c.appBeside) clientInAppBundle(0755);
    Outcome run = runWizard();
    EXPECT_EQ(run.out, opening() + probeOk() + found(path) +
                           error("Tailscale 1.58.2 at " + path +
                                 " is older than the radod network accepts (1.80.0 or later): update it the way it was "
                                 "installed, then run this again.") +
                           (c.homebrew ? "  With Homebrew: brew upgrade tailscale\n" : "") + fatalEnd())
        << name;
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_EQ(calls(), std::vector<std::string>{"tailscale status --json"}) << name;
    EXPECT_EQ(recordLines("client: version 1.58.2, older"),
              std::vector<std::string>{"client: version 1.58.2, older than 1.80.0: installed another way, not updated"})
        << name;
    forgetRun();
    // For the Homebrew cases this deletes the link, not the file in the Cellar; the next case puts
    // its own client at this path.
    remove(path.c_str());
    removeTree(appBundle());
  }
}

TEST_F(ClientVersionTest, LoginErrorAboutTheVersionNamesIt) {
  // A server with a floor above the build's: the client's status says so.
  clientOnPath();
  servePackage("unused");
  fake("up-mode", "unreachable");
  // Used both in the status document and in the expected error, so the server's words must reach
  // the screen unchanged.
  const std::string why = "fetch control key: 400 Bad Request: Unsupported Client Version";
  // This replaces the link from SetUp with an empty one, so the polls run through all 30 dots. The
  // client is 1.82.5, above this build's floor, so the wizard's own check passes and only the
  // Health text can reveal that the server wants a newer one.
  fake("status.json", R"({"BackendState":"NeedsLogin","AuthURL":"","Health":["You are logged out. The last login )"
                      R"(error was: )" + why + "\"]}");
  Outcome run = runWizard();
  EXPECT_EQ(run.out, opening() + probeOk() + foundBeside(bin_ + "/tailscale") + hints() + watch(30) + "\n" +
                         error("Could not connect to the radod network: Tailscale cannot reach the radod network's "
                               "server: " + why) +
                         "  This Mac's Tailscale is 1.82.5: ask IT which version the radod network needs.\n" +
                         inUseAgain() + fatalEnd());
  EXPECT_EQ(run.status, 1);
}

}  // namespace
