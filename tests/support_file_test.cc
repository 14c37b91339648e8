// "zevadaz-idero --support" through the real binary: one file for the IT
// team, nothing secret in it, nothing changed, within its bound.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support.h"
#include "wizard_fixture.h"

namespace {

class SupportFileTest : public ClientOnPathTest {
 protected:
  Outcome support(std::vector<std::string> env = {}) {
    RunOptions options;
    options.args = {"--support"};
    options.binary = ZEVADAZ_CHECK_SERVERS_BINARY;
    options.env = std::move(env);
    return runWizard(options);
  }
  // The file it wrote: its name, or "".
  std::string supportFile() {
    for (const std::string& name : recordNames())
      if (name.rfind("zevadaz-idero-support_", 0) == 0) return name;
    return "";
  }
};

TEST_F(SupportFileTest, OneFileWithTheCheckTheRecordAndWhatTailscaleAndMacOSSay) {
  fake("control-url", loginServerURL);
  serve(allServers());
  runCheck();
  std::string lastRun = recordNames().back();
  // What must stay out: a sign-in link's path, a key, a proxy's password.
  fake("health", "Sign in at https://login.radod.test/a/8f2c1e; peer nodekey:5eCr3tK3y is offline");
  writeFile(fake_ + "/vpn-others", "Connected Corp VPN\n");
  Outcome r = support({"https_proxy=http://ann:pr0xyPassw0rd@127.0.0.1:9"});
  std::string name = supportFile();
  ASSERT_FALSE(name.empty()) << r.out;
  std::string path = recordDir() + "/" + name;
  EXPECT_EQ(r.out, "\033[36m  Network Connect\033[0m\n\n" +
                       info("Collecting what your IT team needs to help with this Mac (changing nothing)...") +
                       ok("The file for your IT team is written:") + "  ~/Library/Logs/zevadaz-idero/" + name +
                       "\n  Send it to " + kContact + ". Finder shows it.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_LT(r.seconds, zevadaz::kSupportLimitSeconds);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<unsigned>(st.st_mode & 0777), 0600u);
  std::string text = readFile(path);
  for (const std::string& part :
       {std::string("== What zevadaz-idero --check finds ==\n"), std::string("Checking what this Mac needs"),
        "== The last run's record (" + lastRun + ") ==\n", std::string("check: zevadaz-idero --check"),
        std::string("== scutil --nc list ==\n"), std::string("\"Corp VPN\""),
        std::string("== systemextensionsctl list ==\n"), std::string("[activated enabled]"),
        std::string("== tailscale status --json --peers=false ==\n"), std::string("\"BackendState\": \"Running\""),
        std::string("== tailscale switch --list ==\n"), std::string("== tailscale syspolicy list ==\n"),
        std::string("== tailscale debug prefs ==\n"), std::string("== tailscale dns status --all ==\n"),
        std::string("== tailscale bugreport ==\nBUG-NO-LOGS-NO-SUPPORT"), std::string("nodekey:***"),
        std::string("Sign in at https://login.radod.test")})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  for (const char* secret : {"/a/8f2c1e", "5eCr3tK3y", "pr0xyPassw0rd", "\033"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
  // Shown in Finder; nothing but questions asked.
  std::vector<std::string> asked = calls();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "open -R " + path), asked.end()) << readFile(fake_ + "/calls");
  asked.erase(std::remove(asked.begin(), asked.end(), "open -R " + path), asked.end());
  for (const char* reading : {"tailscale status --json --peers=false", "tailscale dns status --all",
                              "tailscale bugreport"})
    asked.erase(std::remove(asked.begin(), asked.end(), reading), asked.end());
  EXPECT_TRUE(onlyReads(asked)) << readFile(fake_ + "/calls");
  // Another, at once: a file of its own.
  EXPECT_EQ(support().status, 0);
  std::vector<std::string> files = recordNames();
  EXPECT_EQ(std::count_if(files.begin(), files.end(),
                          [](const std::string& f) { return f.rfind("zevadaz-idero-support_", 0) == 0; }),
            2);
}

TEST_F(SupportFileTest, ALargeNetworksStatusIsReadWholeBeforeItsPeersAreLeftOut) {
  // A client that gives its peers all the same: 300 KB of them.
  fake("control-url", loginServerURL);
  fake("peers-bytes", "300000");
  serve(allServers());
  EXPECT_EQ(support().status, 0);
  std::string text = readFile(recordDir() + "/" + supportFile());
  size_t at = text.find("== tailscale status --json --peers=false ==\n");
  ASSERT_NE(at, std::string::npos) << text.substr(0, 2000);
  std::string section = text.substr(at, text.find("\n== ", at + 1) - at);
  EXPECT_NE(section.find("\"BackendState\": \"Running\""), std::string::npos) << section.substr(0, 2000);
  EXPECT_EQ(section.find("pppppppp"), std::string::npos) << section.substr(0, 2000);
}

TEST_F(SupportFileTest, EveryQuestionHangingStillEndsWithinItsBound) {
  // The check it starts bounds its own questions: with this build's short
  // seconds it ends in time; with a second's seconds it is still asking at
  // the bound, and is cut there with what it had found.
  serve(allServers());
  fake("all-hang", "");
  fake("nc-mode", "hang");
  fake("systemextensionsctl-mode", "hang");
  struct Case {
    const char* binary;
    std::string check;
  } cases[] = {
      {ZEVADAZ_CHECK_SERVERS_BINARY, "== What zevadaz-idero --check finds ==\n  Network Connect\n"},
      {ZEVADAZ_REAL_SECONDS_BINARY, "[OK] Internet connection OK.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.binary);
    removeTree(recordDir());
    RunOptions options;
    options.args = {"--support"};
    options.binary = c.binary;
    Outcome r = runWizard(options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_LT(r.seconds, zevadaz::kSupportLimitSeconds + 4);  // room for a loaded machine
    std::string text = readFile(recordDir() + "/" + supportFile());
    EXPECT_NE(text.find("== scutil --nc list ==\n(did not answer within "), std::string::npos) << text;
    EXPECT_NE(text.find("== tailscale status --json --peers=false ==\n(did not answer within "), std::string::npos)
        << text;
    EXPECT_NE(text.find(c.check), std::string::npos) << text;
    bool cut = text.find("(the check had not ended within 15 seconds: what it had found is above)") !=
               std::string::npos;
    EXPECT_EQ(cut, c.binary == std::string(ZEVADAZ_REAL_SECONDS_BINARY)) << text;
    EXPECT_NE(text.find("== The last run's record ==\n(none)\n"), std::string::npos) << text;
  }
}

}  // namespace
