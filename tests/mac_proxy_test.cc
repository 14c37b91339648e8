// Whole runs on a Mac whose network settings name a proxy: macOS puts none
// in a Terminal program's environment, so the wizard reads them itself
// ("scutil --proxy", here a stand-in) and sends its requests through it.
#include "wizard_fixture.h"

namespace {

// The settings of an office Mac whose HTTPS proxy is 127.0.0.1:`port`,
// with the exceptions macOS sets by default and `more` besides.
std::string proxySettings(int port, const std::string& more = "") {
  return "<dictionary> {\n"
         "  ExceptionsList : <array> {\n"
         "    0 : *.local\n"
         "    1 : 169.254/16\n" +
         more +
         "  }\n"
         "  FTPPassive : 1\n"
         "  HTTPEnable : 1\n"
         "  HTTPPort : 8080\n"
         "  HTTPProxy : 127.0.0.1\n"
         "  HTTPSEnable : 1\n"
         "  HTTPSPort : " +
         std::to_string(port) +
         "\n"
         "  HTTPSProxy : 127.0.0.1\n"
         "  ProxyAutoConfigEnable : 0\n"
         "  SOCKSEnable : 0\n"
         "}\n";
}

class MacProxyTest : public WizardTest {
 protected:
  // A client on PATH that signs in at once: a short whole run.
  void quickRun() {
    clientOnPath();
    fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
    servePackage("unused");
  }
  std::string quickTranscript() { return opening() + probeOk() + foundBeside(bin_ + "/tailscale") + signIn(1, kBeside); }
};

TEST_F(MacProxyTest, CarriesTheProbeAndTheDownload) {
  std::string body = package(50000);
  servePackage(body);
  fake("install-to", installed_ + "/tailscale");
  fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  ConnectProxy proxy;
  fake("scutil-output", proxySettings(proxy.port()));
  Outcome run = runWizard();
  EXPECT_EQ(run.out, downloadLead() + progressOf(body.size()) + "\n" +
                         sudoInstall() +
                         ok("Tailscale installed.") + signIn(1));
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(readFile(fake_ + "/installed.pkg") == body);
  // The download reused the probe's tunnel; the probe once signed in has its own.
  EXPECT_EQ(proxy.targets(), (std::vector<std::string>{tunnelTo(), tunnelTo()}));
  EXPECT_EQ(server_->requests().size(), 3u);
  EXPECT_EQ(readFile(fake_ + "/scutil-calls"), "scutil --proxy\n");
}

TEST_F(MacProxyTest, TheEnvironmentWins) {
  quickRun();
  ConnectProxy settings, environment;
  fake("scutil-output", proxySettings(settings.port()));
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    Outcome run = runWizard("\n", "", {std::string(name) + "=" + environment.url()});
    EXPECT_EQ(run.out, quickTranscript()) << name;
    EXPECT_FALSE(exists(fake_ + "/scutil-calls")) << name;
    forgetRun();
  }
  EXPECT_EQ(environment.targets().size(), 8u);  // the probe, and again once signed in
  EXPECT_TRUE(settings.targets().empty());
  // An empty setting names no proxy.
  Outcome run = runWizard("\n", "", {"HTTPS_PROXY="});
  EXPECT_EQ(run.out, quickTranscript());
  EXPECT_EQ(settings.targets(), (std::vector<std::string>{tunnelTo(), tunnelTo()}));
}

TEST_F(MacProxyTest, ExceptionsGoDirect) {
  quickRun();
  ConnectProxy proxy;
  struct Case {
    const char* exception;  // a further ExceptionsList entry
    const char* noProxy;    // NO_PROXY, when not null
    bool direct;
    bool emptyLowerCase = false;  // no_proxy set, and empty: NO_PROXY still counts
  } cases[] = {
      {"127.0.0.1", nullptr, true},
      {"127/8", nullptr, true},
      {"127.0.0.0/24", nullptr, true},
      {"127.0.0.2", nullptr, false},
      {"10/8", nullptr, false},
      {"127.0.1.0/24", nullptr, false},
      {"*.0.0.1", nullptr, true},  // matched as text: the host ends in ".0.0.1"
      {"", "127.0.0.1", true},
      {"", "127.0.0.2,example.com", false},
      {"", "127.0.0.1", true, true},
  };
  for (const Case& c : cases) {
    std::string more = *c.exception ? std::string("    2 : ") + c.exception + "\n" : "";
    fake("scutil-output", proxySettings(proxy.port(), more));
    std::vector<std::string> env;
    if (c.noProxy) env.push_back(std::string("NO_PROXY=") + c.noProxy);
    if (c.emptyLowerCase) env.push_back("no_proxy=");
    size_t before = proxy.targets().size();
    Outcome run = runWizard("\n", "", env);
    EXPECT_EQ(run.out, quickTranscript()) << c.exception << c.noProxy;
    EXPECT_EQ(proxy.targets().size() - before, c.direct ? 0u : 2u) << c.exception << c.noProxy;
    forgetRun();
  }
}

TEST_F(MacProxyTest, SettingsThatNameNoUsableProxyGoDirect) {
  quickRun();
  ConnectProxy proxy;
  std::string port = std::to_string(proxy.port());
  struct Case {
    const char* name;
    std::string mode;    // $FAKE/scutil-mode
    std::string output;  // what it prints
  } cases[] = {
      {"disabled", "", "<dictionary> {\n  HTTPSEnable : 0\n  HTTPSPort : " + port + "\n  HTTPSProxy : 127.0.0.1\n}\n"},
      {"no port", "", "<dictionary> {\n  HTTPSEnable : 1\n  HTTPSProxy : 127.0.0.1\n}\n"},
      {"no host", "", "<dictionary> {\n  HTTPSEnable : 1\n  HTTPSPort : " + port + "\n}\n"},
      {"only a plain http proxy", "", "<dictionary> {\n  HTTPEnable : 1\n  HTTPPort : " + port +
                                          "\n  HTTPProxy : 127.0.0.1\n}\n"},
      {"none", "", "No proxy configuration available\n"},
      {"garbage", "", "\x01\xff<dictionary>\n{{{ : : :\n  HTTPSEnable :: 1\n"},
      {"fails", "fail", proxySettings(proxy.port())},
      {"hangs", "hang", proxySettings(proxy.port())},
  };
  for (const Case& c : cases) {
    fake("scutil-mode", c.mode);
    fake("scutil-output", c.output);
    Outcome run = runWizard();
    EXPECT_EQ(run.out, quickTranscript()) << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(readFile(fake_ + "/scutil-calls"), "scutil --proxy\n") << c.name;
    remove((fake_ + "/scutil-calls").c_str());
    forgetRun();
  }
  EXPECT_TRUE(proxy.targets().empty());
}

TEST_F(MacProxyTest, ProbeThroughAProxyThatFails) {
  clientOnPath();
  servePackage("unused");
  ConnectProxy refusing(403), asking(407);
  int down;
  {
    ConnectProxy gone;
    down = gone.port();
  }
  struct Case {
    const char* name;
    int port;
    std::string line;
  } cases[] = {
      {"refuses", refusing.port(),
       "  The request went through the proxy in this Mac's network settings, 127.0.0.1:" +
           std::to_string(refusing.port()) + ".\n"},
      {"is down", down,
       "  The request went through the proxy in this Mac's network settings, 127.0.0.1:" + std::to_string(down) +
           ".\n"},
      {"asks for a password", asking.port(),
       "  The proxy in this Mac's network settings, 127.0.0.1:" + std::to_string(asking.port()) +
           ", asks for a name and password: set HTTPS_PROXY=http://NAME:PASSWORD@127.0.0.1:" +
           std::to_string(asking.port()) + " and run this again.\n"},
  };
  for (const Case& c : cases) {
    fake("scutil-output", proxySettings(c.port));
    Outcome run = runWizard();
    EXPECT_EQ(run.out, opening() + error("No internet connection. Please check your network and try again.") + c.line +
                           fatalEnd())
        << c.name;
    // The record says which proxy, and how it answered.
    std::string record = lastRecord();
    EXPECT_NE(record.find("proxy: from this Mac's network settings, 127.0.0.1:" + std::to_string(c.port) +
                          " (by CONNECT)"),
              std::string::npos)
        << record;
    if (c.port == asking.port()) {
      EXPECT_NE(record.find(", CONNECT answered 407: "), std::string::npos) << record;
    }
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(calls(), std::vector<std::string>{}) << c.name;
  }
  EXPECT_EQ(refusing.targets(), std::vector<std::string>{tunnelTo()});
  EXPECT_EQ(asking.targets(), std::vector<std::string>{tunnelTo()});
}

TEST_F(MacProxyTest, ProxyConfigurationScript) {
  quickRun();
  std::string script = "<dictionary> {\n  HTTPSEnable : 0\n  ProxyAutoConfigEnable : 1\n"
                       "  ProxyAutoConfigURLString : http://wpad.example.com/proxy.pac\n}\n";
  // A network that needs no proxy after all: nothing is said.
  fake("scutil-output", script);
  Outcome run = runWizard();
  EXPECT_EQ(run.out, quickTranscript());
  EXPECT_EQ(run.status, 0);

  server_.reset();  // no internet without the proxy
  struct Case {
    std::string settings;
    const char* where;
  } cases[] = {
      {script, "http://wpad.example.com/proxy.pac"},
      {"<dictionary> {\n  ProxyAutoDiscoveryEnable : 1\n}\n", "found automatically"},
  };
  for (const Case& c : cases) {
    fake("scutil-output", c.settings);
    run = runWizard();
    EXPECT_EQ(run.out, opening() + error("No internet connection. Please check your network and try again.") +
                           "  This Mac's network settings use a proxy configuration script (" + c.where +
                           "), which this program cannot run: set HTTPS_PROXY to your proxy, e.g. "
                           "HTTPS_PROXY=http://proxy.example.com:8080, and run this again.\n" +
                           fatalEnd())
        << c.where;
    EXPECT_EQ(run.status, 1);
  }
}

}  // namespace
