// The program's command line, its refusal to run as root, and a second run
// on a Mac that is already on the radod network.
#include <unistd.h>

#include <regex>

#include "wizard_fixture.h"

namespace {

const std::string kUsage =
    "Usage: zevadaz-idero\n"
    "       zevadaz-idero --check | --support | --help | --version\n"
    "\n"
    "Puts this Mac on the radod network: checks the internet connection, installs\n"
    "the Tailscale client when it is missing, signs in through the browser, and\n"
    "shows the connection's status. It takes no other arguments, and asks for an\n"
    "administrator's password itself when it needs one: run it as yourself.\n"
    "\n"
    "  --check      check what this Mac needs for the network, changing nothing\n"
    "  --support    write one file for the IT team (what the check finds, the last\n"
    "               run's record, what Tailscale and macOS say), changing nothing\n"
    "  -h, --help   show this text\n"
    "  --version    show the version and the settings built into this program\n"
    "\n"
    "Exit status: 0 when the Mac is connected (with --check: when all it needs answers), 1 when it is not, 2 for a wrong argument.\n"
    "Stopped by Ctrl-C, Ctrl-\\, a closed window or a kill: 128 + the signal's number (130, 131, 129, 143).\n"
    "A record of each run is written to ~/Library/Logs/zevadaz-idero/ for the IT team.\n";

// A line of the settings' summary, as configuring prints it: an empty value
// is said to be none.
std::string settingLine(const std::string& name, const std::string& value) {
  std::string padded = "ZEVADAZ_" + name;
  padded.resize(30, ' ');
  return "  " + padded + " " + (value.empty() ? "(none)" : value) + "\n";
}

class SecondRunTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    clientOnPath();
    servePackage("unused");
    fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  }
  std::string client() { return bin_ + "/tailscale"; }
};

TEST_F(SecondRunTest, CommandLineAnswersAndRunsNothing) {
  // The project's version and the commit it was built from (none outside a checkout).
  EXPECT_TRUE(std::regex_match(programVersion, std::regex(R"(\d+\.\d+\.\d+( \([0-9a-f]{7,}(-dirty)?\))?)")))
      << programVersion;
  std::string version = std::string("zevadaz-idero ") + programVersion + "\n" +
                        settingLine("PACKAGE_SERVER_URL", packageServerURL) +
                        settingLine("LATEST_PACKAGE_URL", latestPackageURL) +
                        settingLine("FALLBACK_PACKAGE_URL", fallbackPackageURL) +
                        settingLine("MANUAL_DOWNLOAD_URL", manualDownloadURL) +
                        settingLine("LOGIN_SERVER_URL", loginServerURL) + settingLine("DASHBOARD_URL", dashboardURL) +
                        settingLine("INTERNAL_URL", internalURL) +
                        settingLine("PACKAGE_TEAM_ID", packageTeamID) +
                        settingLine("MINIMUM_CLIENT_VERSION", minimumClientVersion) + settingLine("SUPPORT_CONTACT", kContact) +
                        settingLine("NETWORK_NAME", "radod") + settingLine("SIGN_IN_ACCOUNT", "Authentik account") +
                        settingLine("BANNER_FILE", "(the built-in banner)") + settingLine("PACKAGE_IDENTIFIER", "org.radod.zevadaz-idero") +
                        settingLine("ORGANIZATION_NAME", "") +
                        settingLine("CA_BUNDLE", caBundle) +
                        settingLine("APP_CLIENT_PATH", appBundleClientPath) +
                        settingLine("WIZARD_SECOND_MS", std::to_string(wizardSecondMs)) +
                        settingLine("ROOT_PATH", rootPath) +
                        settingLine("REFUSE_ROOT", refuseRoot ? "ON" : "OFF") + settingLine("COMMANDS_FROM_PATH", "ON") +
                        settingLine("HANDOUT", "OFF");
  auto unknown = [](const std::string& arg) { return "zevadaz-idero: unknown argument '" + arg + "'\n" + kUsage; };
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  } cases[] = {
      {{"--help"}, kUsage, "", 0},
      {{"-h"}, kUsage, "", 0},
      {{"--version"}, version, "", 0},
      {{"--verbose"}, "", unknown("--verbose"), 2},
      {{"--"}, "", unknown("--"), 2},
      {{""}, "", unknown(""), 2},
      {{"--help", "now"}, "", unknown("now"), 2},
      {{"--check", "now"}, "", unknown("now"), 2},
      {{"-c"}, "", unknown("-c"), 2},
      {{"status"}, "", unknown("status"), 2},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.args = c.args;
    options.typeAfter = "never";  // a wait for Enter would hang the run
    Outcome run = runWizard(options);
    std::string name = c.args.front();
    EXPECT_EQ(run.out, c.out) << name;
    EXPECT_EQ(run.err, c.err) << name;
    EXPECT_EQ(run.status, c.status) << name;
    EXPECT_LT(run.seconds, 5.0) << name;
    EXPECT_TRUE(calls().empty()) << name;
    EXPECT_TRUE(recordNames().empty()) << name;
    EXPECT_TRUE(server_->requests().empty()) << name;
  }
}

TEST_F(SecondRunTest, RootIsRefusedBeforeAnything) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to run as root";
  RunOptions options;
  options.binary = ZEVADAZ_REFUSING_BINARY;
  Outcome run = runWizard(options);
  EXPECT_EQ(run.out, error("Run zevadaz-idero as yourself, not as root or with sudo: it asks for an administrator's "
                           "password itself when it needs one.") +
                         fatalEnd());
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(recordNames().empty());
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(SecondRunTest, SessionOnThisServerIsKept) {
  std::string login = loginServerURL;  // https://login.radod.test
  struct Case {
    const char* name;
    std::string controlUrl;
    const char* host;  // as the record names it
  } cases[] = {
      {"the same", login, "login.radod.test"},
      {"a trailing slash", login + "/", "login.radod.test"},
      {"an upper-case host", "https://LOGIN.Radod.TEST", "LOGIN.Radod.TEST"},
      {"an explicit port 443", login + ":443", "login.radod.test"},
  };
  // A client with a session has no sign-in link.
  remove((fake_ + "/status.json").c_str());
  for (const Case& c : cases) {
    for (const char* state : {"Running", "Stopped"}) {
      std::string name = std::string(c.name) + ", " + state;
      fake("control-url", c.controlUrl);
      fake("backend-state", state);
      Outcome run = runWizard();
      // Who is signed in, by the client's status; nothing to sign in to, so
      // no word of a browser. The watch ends once up has ended, which is at
      // its first dot unless the machine is busy.
      EXPECT_EQ(run.out, opening() + probeOk() + found(client()) + info("Checking for existing session...") +
                             ok("Already signed in to the radod network as employee@radod.test — keeping this "
                                "session.") +
                             keptHints() + settle() + connected())
          << name;
      EXPECT_EQ(run.err, "") << name;
      EXPECT_EQ(run.status, 0) << name;
      // No sign-out, no browser; up is given the server as the client
      // writes it, which it compares as text. (The polls while up runs are
      // left out: how many depends on the machine.)
      std::vector<std::string> lines = calls();
      if (lines.size() >= 6)
        lines.erase(std::remove(lines.begin() + 4, lines.end() - 2, "tailscale status --json"), lines.end() - 2);
      EXPECT_EQ(lines, (std::vector<std::string>{"tailscale status --json", "tailscale syspolicy list", "tailscale switch --list",
                                                   "tailscale debug prefs",
                                                   "tailscale up --login-server " + c.controlUrl + " --reset",
                                                   "tailscale status", "tailscale status --json"}))
          << name;
      EXPECT_LT(run.seconds, 5.0) << name;
      EXPECT_NE(lastRecord().find("session: with " + std::string(c.host) + ", this organisation's server, kept"),
                std::string::npos)
          << name << "\n" << lastRecord();
      forgetRun();
    }
  }
  // A client whose status does not say who is signed in: the session is
  // kept all the same, and nobody is named.
  fake("control-url", login);
  fake("backend-state", "Running");
  fake("no-identity", "");
  Outcome run = runWizard();
  EXPECT_EQ(run.out, opening() + probeOk() + found(client()) + info("Checking for existing session...") +
                         ok("Already signed in to the radod network — keeping this session.") + keptHints() + settle() + connected(""));
}

TEST_F(SecondRunTest, KeptSessionThatMustSignInAgainSaysSoThen) {
  // The session is kept, but the server asks for a new sign-in: the watch,
  // silent until then, gives the sign-in hints before the page opens.
  fake("control-url", loginServerURL);
  fake("session-expired", "");
  Outcome run = runWizard();
  EXPECT_EQ(run.out, opening() + probeOk() + found(client()) + info("Checking for existing session...") +
                         ok("Already signed in to the radod network as employee@radod.test — keeping this session.") +
                         hints() + upSignIn(kLink) + settle() + connected());
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> lines = calls();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "open " + kLink), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "tailscale logout"), lines.end());
}

TEST_F(SecondRunTest, VersionOnANarrowTerminalKeepsValuesWhole) {
  // Through a pipe, a line a setting; on a terminal narrower than those
  // lines, each name on a line and its value under it.
  RunOptions options;
  options.args = {"--version"};
  options.typeAfter = "never";
  Outcome piped = runWizard(options);
  options.columns = 80;
  Outcome narrow = runWizard(options);
  EXPECT_EQ(narrow.status, 0);
  std::string expected;
  std::istringstream in(piped.out);
  std::string line;
  std::getline(in, line);
  expected = line + "\n";
  while (std::getline(in, line)) {
    size_t nameEnd = line.find(' ', 2);
    expected += line.substr(0, nameEnd) + "\n    " + line.substr(line.find_first_not_of(' ', nameEnd)) + "\n";
  }
  EXPECT_EQ(narrow.out, expected);
  EXPECT_NE(narrow.out.find("  ZEVADAZ_BANNER_FILE\n    (the built-in banner)\n"), std::string::npos) << narrow.out;
  EXPECT_NE(narrow.out.find("  ZEVADAZ_ROOT_PATH\n    (none)\n"), std::string::npos) << narrow.out;
  for (std::istringstream lines(narrow.out); std::getline(lines, line);)
    EXPECT_FALSE(line.size() > 80 && line.find(' ', 4) != std::string::npos) << line;
}

TEST_F(SecondRunTest, AnyOtherSessionIsLeftAsItIs) {
  std::string login = loginServerURL;
  struct Case {
    const char* name;
    const char* file;  // what the test sets
    std::string value;
    const char* recordLine;
  } cases[] = {
      {"another host", "control-url", "https://login.elsewhere.test", "session: with login.elsewhere.test, not this"},
      {"another port", "control-url", login + ":8443", "session: with login.radod.test, not this"},
      {"http", "control-url", "http://login.radod.test", "session: with login.radod.test, not this"},
      {"empty", "control-url", "", "session: with the vendor's own server"},
      {"absent", "prefs", R"({"WantRunning":true})", "session: with the vendor's own server"},
      {"not JSON", "prefs", "ControlURL: " + login + "\n", "session: its server is not known (no settings document)"},
      {"an array", "prefs", R"([{"ControlURL":")" + login + "\"}]", "session: its server is not known"},
      {"debug failing", "prefs-mode", "fail", "session: its server is not known (exit status 1)"},
      {"debug hanging", "prefs-mode", "hang", "session: its server is not known (no answer)"},
  };
  for (const Case& c : cases) {
    for (const char* state : {"Running", "Stopped"}) {
      std::string name = std::string(c.name) + ", " + state;
      for (const char* file : {"control-url", "prefs", "prefs-mode", "accounts"}) remove((fake_ + "/" + file).c_str());
      // The client itself knows its server, whatever its "debug prefs" says;
      // its tailnet is not named after the radod network's server, which
      // would show the account to be the radod network's.
      if (std::string(c.file) != "control-url") {
        fake("control-url", login);
        accounts("8f2a radod.test employee@radod.test " + login + " " + state + " *\n");
      }
      fake(c.file, c.value);
      fake("backend-state", state);
      Outcome run = runWizard();
      EXPECT_EQ(run.out, opening() + probeOk() + foundBeside(client()) + signIn(1, kBeside)) << name;
      EXPECT_EQ(run.status, 0) << name;
      // Not signed out, not taken over: the radod network's account is added.
      EXPECT_EQ(calls(), (std::vector<std::string>{"tailscale status --json", "tailscale syspolicy list", "tailscale switch --list",
                                                   "tailscale debug prefs", "tailscale " + loginCommand(),
                                                   "tailscale status --json", "open " + kLink,
                                                   "tailscale status", "tailscale status --json"}))
          << name;
      EXPECT_NE(lastRecord().find(c.recordLine), std::string::npos) << name << "\n" << lastRecord();
      // A hanging "debug prefs" costs its 10 seconds, no more.
      EXPECT_LT(run.seconds, std::string(c.name) == "debug hanging" ? 8.0 : 5.0) << name;
      forgetRun();
    }
  }
}

TEST_F(SecondRunTest, NoSessionAskedAboutNeedsNoSettings) {
  fake("backend-state", "NeedsLogin");
  fake("control-url", loginServerURL);
  Outcome run = runWizard();
  EXPECT_EQ(run.out, opening() + probeOk() + found(client()) + noSession() + signIn(1));
  EXPECT_EQ(calls(), (std::vector<std::string>{"tailscale status --json", "tailscale syspolicy list", "tailscale switch --list",
                                               "tailscale " + upCommand(), "tailscale status --json", "open " + kLink,
                                               "tailscale status", "tailscale status --json"}));
}

TEST_F(SecondRunTest, WatchEndsWhenUpHasEnded) {
  fake("up-mode", "done");  // nothing to sign in: it ends at once, saying nothing
  fake("up-polls", "0");
  remove((fake_ + "/status.json").c_str());
  Outcome run = runWizard();
  EXPECT_EQ(withDots(run.out, 1),
            opening() + probeOk() + foundBeside(client()) + hints() + watch(1) + settle() + connected(kBeside));
  EXPECT_EQ(run.status, 0);
  // No poll once up has ended: the dot of the poll that found it ended runs
  // no status (at the first dot, unless the machine is busy). Besides: the
  // service check and the last look at who is connected.
  const std::string head = "Waiting for auth URL\033[0m";
  size_t at = run.out.find(head) + head.size();
  size_t dots = run.out.find_first_not_of('.', at) - at;
  std::vector<std::string> lines = calls();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "tailscale status --json"), static_cast<long>(dots - 1 + 2));
}

}  // namespace
