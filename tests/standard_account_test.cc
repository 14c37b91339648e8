// Whole runs on a standard (not administrator) account: sudo would refuse
// it, so the package is installed through macOS's authorization window,
// where an administrator of the Mac approves.
#include "wizard_fixture.h"

namespace {

TEST_F(WizardTest, StandardAccountInstallsThroughAnAdministrator) {
  std::string body = package(30000);
  standardAccountFirstInstall(body);
  Outcome run = runWizard();
  std::string pkg = packagePath();
  EXPECT_EQ(run.out, downloadLead(false) + progressOf(body.size()) + "\n" + standardLead() + kInstallerLines +
                         ok("Tailscale installed.") + waitForService(1, false) + ok("Tailscale is running.") +
                         signIn(1));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(calls(), (std::vector<std::string>{"id -Gn", "spctl --assess --type install -vv " + pkg} +
                         rootInstallCalls("osascript", pkg) +
                         std::vector<std::string>{"tailscale status --json", "id -Gn", "open " + appBundle(),
                                                  "tailscale status --json", "tailscale syspolicy list", "tailscale " + upCommand(),
                                                  "tailscale status --json", "open " + kLink,
                                                  "tailscale status", "tailscale status --json"}));
  EXPECT_TRUE(readFile(fake_ + "/installed.pkg") == body);
  std::string record = lastRecord();
  for (const char* line : {"  install: through the administrator's window (osascript), this account not being an "
                           "administrator\n",
                           "  install: the installer succeeded\n",
                           "  service: the app opened; waiting, up to 60 checks 5 s apart\n",
                           "  service check: answers, BackendState Running\n"})
    EXPECT_NE(record.find(line), std::string::npos) << line << record;
}

// Both refusals come before the installer starts, so nothing is installed and the run ends with
// status 1. Only the reason shown to the user differs.
TEST_F(WizardTest, AdministratorWindowRefused) {
  servePackage(package(1000));
  fake("id-mode", "standard");
  // Names where a successful install would put the client, which gives the check that this path is
  // absent its meaning.
  fake("install-to", installed_ + "/tailscale");
  struct Case {
    const char* mode;
    const char* why;
  } cases[] = {
      {"cancel", "the administrator's approval was cancelled"},
      {"wrong-password", "The administrator user name or password was incorrect. (-60005)"},
  };
  for (const Case& c : cases) {
    fake("osascript-mode", c.mode);
    Outcome run = runWizard();
    EXPECT_EQ(run.out, downloadLead(false) + progressOf(1000) + "\n" + standardLead() +
                           installFailed(std::string("installer failed: ") + c.why))
        << c.mode;
    EXPECT_EQ(run.err, "") << c.mode;  // osascript's own error is not shown
    EXPECT_EQ(run.status, 1) << c.mode;
    EXPECT_FALSE(exists(fake_ + "/installed.pkg")) << c.mode;
    EXPECT_FALSE(exists(installed_ + "/tailscale")) << c.mode;
    // osascript being the last call shows that nothing followed the refusal: no installer, no
    // service check, no app opened and no second try through sudo.
    EXPECT_EQ(calls().back(), "osascript " + packagePath() + " " + packageTeamID) << c.mode;
    forgetRun();
  }
}

// Here the window is not refused and the installer itself fails. Its own message and the number in
// brackets must reach the user through osascript.
TEST_F(WizardTest, InstallerFailingUnderTheAdministratorWindow) {
  servePackage(package(1000));
  fake("id-mode", "standard");
  fake("installer-status", "1");
  Outcome run = runWizard();
  EXPECT_EQ(run.out, downloadLead(false) + progressOf(1000) + "\n" + standardLead() +
                         installFailed("installer failed: installer: The install failed. (1)"));
  EXPECT_EQ(run.status, 1);
}

// Only an answer from id that shows a standard account leads to the administrator's window. When
// id fails, hangs or prints nothing, the run does the same as for a known administrator, the last
// mode in the list.
TEST_F(WizardTest, UndecidedAccountTakesTheSudoPath) {
  servePackage(package(1000));
  fake("install-to", installed_ + "/tailscale");
  fake("up-mode", "done");
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  for (const char* mode : {"fail", "hang", "empty", "admin"}) {
    fake("id-mode", mode);
    Outcome run = runWizard();
    std::string pkg = packagePath();
    // Only the output before the success line is compared, as the account matters up to there.
    // Were that line missing, find would give npos and substr the whole output.
    EXPECT_EQ(run.out.substr(0, run.out.find(ok("Tailscale installed."))),
              downloadLead() + progressOf(1000) + "\n" + sudoInstall())
        << mode;
    EXPECT_EQ(run.status, 0) << mode;
    std::vector<std::string> lines = calls();
    // Guards the begin() + 4 below. A failed ASSERT leaves the whole test, so the remaining modes
    // would not run.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"id -Gn", "spctl --assess --type install -vv " + pkg,
                                        rootInstallCalls("sudo", pkg)[0], rootInstallCalls("sudo", pkg)[1]}))
        << mode;
    // rfind with position 0 matches only at the start of the line, so this rejects calls to
    // osascript but not a line that merely contains the word.
    for (const std::string& line : lines) EXPECT_NE(line.rfind("osascript", 0), 0u) << mode;
    // Without this the next run would find the client already installed, and would neither
    // download nor install.
    remove((installed_ + "/tailscale").c_str());
    forgetRun();
  }
}

TEST_F(WizardTest, PasswordMomentIsSaidPlainlyWhenSudoWillAsk) {
  // sudo that remembers no password asks for one, and shows nothing as it
  // is typed: said first. One that needs none gets no such line.
  servePackage(package(1000));
  fake("install-to", installed_ + "/tailscale");
  fake("up-mode", "done");
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  for (bool asks : {true, false}) {
    if (asks) fake("sudo-password", "");
    else remove((fake_ + "/sudo-password").c_str());
    // With a password wanted, the first line typed answers sudo and the empty second line is a
    // plain Enter. Without one, only the Enter is typed.
    Outcome run = runWizard(asks ? "secret\n\n" : "\n");
    EXPECT_EQ(run.out.substr(0, run.out.find(ok("Tailscale installed."))),
              downloadLead() + progressOf(1000) + "\n" + info("Running installer (requires sudo password)...") +
                  (asks ? "  Type the password you use to log in to this Mac, then press Enter (nothing shows as you "
                          "type).\n"
                        : "") +
                  kInstallerLines)
        << asks;
    // The prompt is sudo's own and arrives on stderr, while the wizard's advance notice is on
    // stdout, so the two are checked apart.
    EXPECT_EQ(run.err, asks ? "Password:\n" : "") << asks;
    EXPECT_EQ(run.status, 0) << asks;
    remove((installed_ + "/tailscale").c_str());
    forgetRun();
  }
}

// The package's path goes through osascript to a command run as root, so spaces, quotes and shell
// syntax in it must arrive as plain text.
TEST_F(WizardTest, PackagePathReachesTheAdministratorWindowWhole) {
  std::string body = package(2000);
  servePackage(body);
  fake("id-mode", "standard");
  fake("install-to", installed_ + "/tailscale");
  fake("up-mode", "done");
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  // Run by a shell, the name would create "ran" in the working directory.
  std::string odd = tmp_ + "/it's a \"dir\" $(touch ran) `touch ran`; touch ran";
  ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
  // Set before the run, so that the download lands in the oddly named directory. The check on the
  // path's beginning below confirms that it did.
  tmp_ = odd;
  Outcome run = runWizard();
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  std::vector<std::string> lines = calls();
  ASSERT_GE(lines.size(), 4u);
  // The path holds spaces, so the line cannot be split at them. The known ends are cut off
  // instead: from "osascript /a b/c.pkg TEAM", 10 characters go at the front and 5 at the back
  // (the team and its space), leaving "/a b/c.pkg".
  std::string pkg = lines[2].substr(std::strlen("osascript "));
  pkg.resize(pkg.size() - std::strlen(packageTeamID) - 1);
  EXPECT_EQ(pkg.rfind(odd + "/tailscale", 0), 0u) << lines[2];
  // The expected calls are built from the path just recovered, so the calls after osascript must
  // match that same path too.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 5), rootInstallCalls("osascript", pkg));
  EXPECT_TRUE(readFile(fake_ + "/installed.pkg") == body);
  EXPECT_FALSE(exists("ran"));
}

}  // namespace
