// The record each run leaves for the IT team: what it holds, what it never
// holds, where it goes, and that it never changes what the employee sees.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <regex>

#include "connect_proxy.h"
#include "wizard_fixture.h"

namespace {

class RunRecordTest : public WizardTest {
 protected:
  // A client on PATH that signs in at once.
  void quickRun(const std::string& link = kLink) {
    clientOnPath();
    fake("status.json", R"({"BackendState":"NeedsLogin","AuthURL":")" + link + "\"}");
    servePackage("unused");
  }
  std::string quickTranscript() { return opening() + probeOk() + foundBeside(bin_ + "/tailscale") + signIn(1, kBeside); }
  static std::string lastLine(const std::string& text) {
    size_t end = text.size() - (text.empty() || text.back() != '\n' ? 0 : 1);
    size_t start = text.rfind('\n', end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
  }
};

TEST_F(RunRecordTest, ConnectedRunWithNothingSecretInIt) {
  // A proxy with a name and password, and a sign-in link whose path and query are secret.
  const std::string link = "https://login.radod.test/a/PATHSECRET?code=QUERYSECRET";
  quickRun(link);
  fake("backend-state", "NeedsLogin");  // no session to sign out
  ConnectProxy proxy;
  std::string proxyUrl = "http://alice:PASSWORDSECRET@127.0.0.1:" + std::to_string(proxy.port());
  Outcome run = runWizard("\n", "", {"HTTPS_PROXY=" + proxyUrl});
  ASSERT_EQ(run.status, 0) << run.out;
  std::vector<std::string> names = recordNames();
  ASSERT_EQ(names.size(), 1u);
  std::string record = lastRecord(), client = bin_ + "/tailscale";
  for (const std::string& line : std::vector<std::string>{
           "zevadaz-idero ",
           "settings: package server " + std::string(packageServerURL) + "; package " + latestPackageURL +
               "; fallback package " + fallbackPackageURL + "; manual download " + manualDownloadURL + "\n",
           "settings: login server " + std::string(loginServerURL) + "; dashboard " + dashboardURL +
               "; package team " + packageTeamID + "; minimum client version " + minimumClientVersion +
               "; support contact " + kContact + "\n",
           std::string("system: "),
           "proxy: from the environment, HTTPS_PROXY=http://***:***@127.0.0.1:" + std::to_string(proxy.port()) + "/\n",
           "probe: HEAD " + std::string(packageServerURL) + "/, CONNECT answered 200: HTTP 200, at " +
               packageServerURL + "/ in ",
           "client: found at " + client + ", run as " + client + "\n",
           std::string("client status --json: exit status 0 in "),
           std::string("service check: answers, BackendState NeedsLogin\n"),
           std::string("shown: [..] No active session — continuing.\n"),
           "client " + upCommand() + ": started\n",
           std::string(" s; BackendState NeedsLogin, a sign-in link at login.radod.test\n"),
           "client " + upCommand() + ": exit status 0 in ",
           std::string("client status: exit status 0 in "),
           std::string("end: exit status 0, after \"[OK] Connected to the radod network!\"\n"),
       })
    EXPECT_NE(record.find(line), std::string::npos) << line << "\n" << record;
  for (const char* secret : {"alice", "PASSWORDSECRET", "PATHSECRET", "QUERYSECRET", "100.101.102.103", "this-mac"})
    EXPECT_EQ(record.find(secret), std::string::npos) << secret;
  // Each line: the seconds since the start, to the millisecond, then the event.
  std::istringstream lines(record);
  std::regex shape(R"( *[0-9]+\.[0-9]{3}  [^ ].*)");
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(std::regex_match(line, shape)) << line;
  struct stat st;
  ASSERT_EQ(stat(recordDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777u, 0700u);
  ASSERT_EQ(stat((recordDir() + "/" + names[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777u, 0600u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(zevadaz-idero_\d{4}-\d\d-\d\d-\d{6}\.log)"))) << names[0];
}

TEST_F(RunRecordTest, EveryFailureEndingIsRecorded) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string shown;
  } cases[] = {
      {"no internet", [] {}, "No internet connection. Please check your network and try again."},
      {"installation", [this] { serve([](const HttpRequest& r) {
         HttpReply reply;
         if (r.target != "/") reply.status = 404;
         return reply;
       }); },
       "Could not install Tailscale: not found"},
      {"service", [this] { clientOnPath(); servePackage("unused"); fake("service", "never"); },
       "Tailscale did not start: exit status 1"},
      {"client", [this] { clientInAppBundle(0644); servePackage("unused"); }, "Could not start tailscale: Permission denied"},
      {"up", [this] { clientOnPath(); servePackage("unused"); fake("up-mode", "fail"); fake("status.json", R"({"AuthURL":")" + kLink + "\"}"); },
       "Could not connect to the radod network: backend error: could not reach the login server (exit status 1)"},
  };
  for (Case& c : cases) {
    c.arrange();
    RunOptions options;
    options.quick = true;  // the service's wait is short
    Outcome run = runWizard(options);
    EXPECT_EQ(run.status, 1) << c.name;
    std::string last = lastLine(lastRecord());
    EXPECT_EQ(last.substr(last.find("  end:") + 2), "end: exit status 1, after \"[ERROR] " + c.shown + "\"") << c.name;
    forgetRun();
    server_.reset();
    removeTree(appBundle());
    remove((bin_ + "/tailscale").c_str());
    remove((fake_ + "/service").c_str());
    remove((fake_ + "/up-mode").c_str());
  }
}

TEST_F(RunRecordTest, ElevenRunsLeaveTenRecords) {
  std::vector<std::string> all;
  for (int i = 0; i < 11; ++i) {
    Outcome run = runWizard();  // no internet: a short run
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> names = recordNames();
    all.push_back(names.back());
  }
  std::vector<std::string> names = recordNames();
  EXPECT_EQ(names, std::vector<std::string>(all.begin() + 1, all.end()));
}

TEST_F(RunRecordTest, NewestRecordsAreKeptAfterTheTimeZoneMovesWest) {
  // Nine records from 2020, a run in Tokyo, then one in California (an
  // earlier local time, a later moment): the 2020 records go first.
  makeParentDirectories(recordDir() + "/x");
  for (int day = 1; day <= 9; ++day)
    writeFile(recordDir() + "/zevadaz-idero_2020-01-0" + std::to_string(day) + "-120000.log", "old\n");
  Outcome tokyo = runWizard("\n", "", {"TZ=JST-9"});
  std::string tokyoRecord = recordNames().back();
  Outcome california = runWizard("\n", "", {"TZ=PST8"});
  EXPECT_EQ(tokyo.status, 1);
  EXPECT_EQ(california.status, 1);
  std::vector<std::string> names = recordNames();
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.front(), "zevadaz-idero_2020-01-02-120000.log");
  EXPECT_NE(std::find(names.begin(), names.end(), tokyoRecord), names.end()) << tokyoRecord;
  // Each says the local time it started at, with its offset.
  EXPECT_NE(readFile(recordDir() + "/" + tokyoRecord).find(" +0900\n"), std::string::npos);
  EXPECT_NE(lastRecord().find(" -0800\n"), std::string::npos) << lastRecord();
}

TEST_F(RunRecordTest, LinkAtTheRecordsNameIsNotFollowed) {
  // Links at every name the next seconds could give the record.
  std::string target = root_.path() + "/target";
  writeFile(target, "theirs\n");
  makeParentDirectories(recordDir() + "/x");
  time_t now = time(nullptr);
  for (int ahead = 0; ahead < 5; ++ahead) {
    time_t t = now + ahead;
    struct tm utc;
    char stamp[32];
    gmtime_r(&t, &utc);
    strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &utc);
    ASSERT_EQ(symlink(target.c_str(), (recordDir() + "/zevadaz-idero_" + stamp + ".log").c_str()), 0);
  }
  Outcome run = runWizard();
  EXPECT_EQ(run.out, noInternet());
  EXPECT_EQ(readFile(target), "theirs\n");
  // The run's record is the one file among the links, under the next number.
  std::vector<std::string> files;
  for (const std::string& name : recordNames()) {
    struct stat st;
    if (lstat((recordDir() + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(name);
  }
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].substr(files[0].size() - 6), "_2.log") << files[0];
  EXPECT_NE(readFile(recordDir() + "/" + files[0]).find("end: exit status 1"), std::string::npos);
}

TEST_F(RunRecordTest, NoPlaceForTheRecordChangesNothingOnScreen) {
  quickRun();
  std::string file = root_.path() + "/file";
  writeFile(file, "");
  std::string libraryFile = root_.path() + "/library-file";
  mkdir(libraryFile.c_str(), 0700);
  writeFile(libraryFile + "/Library", "");
  struct Case {
    const char* name;
    std::vector<std::string> env;
    bool noHome;
  } cases[] = {
      {"no home", {}, true},
      {"home is a file", {"HOME=" + file}, false},
      {"its Library is a file", {"HOME=" + libraryFile}, false},
      {"home that does not exist", {"HOME=" + root_.path() + "/none"}, false},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.env = c.env;
    options.noHome = c.noHome;
    Outcome run = runWizard(options);
    EXPECT_EQ(run.out, quickTranscript()) << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
    forgetRun();
  }
  // A home that cannot be written to (root may write anywhere).
  if (geteuid() != 0) {
    chmod(home_.c_str(), 0500);
    Outcome run = runWizard();
    chmod(home_.c_str(), 0700);
    EXPECT_EQ(run.out, quickTranscript());
    EXPECT_TRUE(recordNames().empty());
  }
}

}  // namespace
