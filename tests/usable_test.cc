// Whole runs past the sign-in: "Connected" only once the client says this Mac
// is online, the internet still answers and the internal address IT named
// answers; the end says until when the sign-in holds, and the client's
// warnings.
#include <time.h>

#include <utility>
#include <vector>

#include "wizard_fixture.h"

namespace {

// The radod network's account in use and running: kept, no sign-in.
const std::string kRadodAccount = "8f2a login.radod.test employee@radod.test https://login.radod.test Running *\n";

// `out` without the line of a wait that shows only once it has lasted a second.
std::string withoutWait(std::string out, const std::string& head) {
  size_t at = out.find("\033[36m[..] " + head + "\033[0m");
  if (at == std::string::npos) return out;
  return out.erase(at, out.find('\n', at) + 1 - at);
}

// A day as the end writes it, in the time zone the test runs the program in (UTC).
std::string day(time_t when) {
  static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
  struct tm t;
  gmtime_r(&when, &t);
  return std::to_string(t.tm_mday) + " " + months[t.tm_mon] + " " + std::to_string(t.tm_year + 1900);
}

std::string timestamp(time_t when) {
  struct tm t;
  gmtime_r(&when, &t);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &t);
  return text;
}

class UsableTest : public ClientOnPathTest {
 protected:
  void SetUp() override {
    ClientOnPathTest::SetUp();
    accounts(kRadodAccount);
  }
  // From the start to the status table, the session kept.
  std::string upToTheTable() {
    return opening() + probeOk() + found(client()) + info("Checking for existing session...") +
           ok("Already signed in to the radod network as employee@radod.test — keeping this session.") + keptHints() +
           settle();
  }
  // The status reads after the table.
  // A server that answers everything with `code`.
  static HttpHandler answering(int code) {
    return [code](const HttpRequest&) {
      HttpReply reply;
      reply.status = code;
      return reply;
    };
  }
  // The internal address's server, on the port the build names for it.
  std::unique_ptr<HttpsServer> intranet(HttpHandler handler, HttpsServer::Mode mode = HttpsServer::Mode::kHttps) {
    return std::make_unique<HttpsServer>(testPort() + 1, certDir() + "/server.pem", certDir() + "/server.key",
                                         std::move(handler), mode);
  }
  // `out` with the dots of the wait to come online made `dots`.
  static std::string withOnlineDots(std::string out, size_t dots) {
    return withWaitDots(std::move(out), "\033[36m[..] Waiting for this Mac to come online\033[0m", dots);
  }
  long readsAfterTheTable() {
    std::vector<std::string> all = calls();
    auto table = std::find(all.begin(), all.end(), "tailscale status");
    return std::count(table, all.end(), "tailscale status --json");
  }
  Outcome runIn(const char* binary, std::vector<std::string> env = {"TZ=UTC"}) {
    RunOptions options;
    options.binary = binary;
    options.env = std::move(env);
    return runWizard(options);
  }
};

TEST_F(UsableTest, OnlyADocumentThatSaysOnlineEndsTheWaitWithinItsThirtySeconds) {
  // Offline, then reads that hang, fail or take their time: none of them is
  // "online", and the wait is 30 seconds of the clock (3 s here), not 30
  // reads of up to 10 seconds each.
  for (const char* words : {"false hang", "false fail", "slow"}) {
    SCOPED_TRACE(words);
    fake("online", words);
    fake("health", "no relay");
    Outcome run = runWizard();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.find("Connected to the radod network"), std::string::npos) << run.out;
    EXPECT_TRUE(endsWith(run.out, error("Signed in, but this Mac did not come online in the radod network: no relay") +
                                      "  Ask your IT team: the radod network's server or its relays cannot be "
                                      "reached from this network.\n" +
                                      fatalEnd()))
        << run.out;
    EXPECT_TRUE(recordLines("online: after").empty());
    EXPECT_LT(run.seconds, 9.0);
    forgetRun();
  }
}

TEST_F(UsableTest, AStatusOfALargeNetworkIsReadWhole) {
  // Every peer is in it: 1.5 MB. A running service is running, and an
  // offline Mac is offline.
  fake("peers-bytes", "1500000");
  fake("online", "false");
  fake("health", "no relay");
  Outcome run = runWizard();
  EXPECT_EQ(withOnlineDots(run.out, 30), upToTheTable() + waitLine("Waiting for this Mac to come online", 30) +
                         error("Signed in, but this Mac did not come online in the radod network: no relay") +
                         "  Ask your IT team: the radod network's server or its relays cannot be reached from this "
                         "network.\n" +
                         fatalEnd());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(lastRecord().find("cut at"), std::string::npos);
}

TEST_F(UsableTest, ConnectedOnlyOnceTheClientSaysThisMacIsOnline) {
  const std::string offline = "Unable to connect to the Tailscale coordination server to synchronize the state of "
                              "your tailnet. Peer reachability might degrade over time.";
  struct Case {
    const char* name;
    std::string online;  // "" for a client that says nothing of it
    std::string after;   // the transcript after the table
    int status;
    long reads;
  } cases[] = {
      {"says nothing: not judged", "", connected(), 0, 1},
      {"online at once", "true", connected(), 0, 1},
      {"online after two seconds", "false false true", waitLine("Waiting for this Mac to come online", 2) + connected(),
       0, 3},
      {"never", "false",
       waitLine("Waiting for this Mac to come online", 30) +
           error("Signed in, but this Mac did not come online in the radod network: " + offline) +
           "  Tailscale has lost contact with the radod network's server. Ask your IT team: its server cannot be "
           "reached from this network.\n" +
           "FATAL",
       1, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.online.empty()) fake("online", c.online);
    // Shown only when it comes online; offline, it is the reason given.
    if (c.status != 0) fake("health", offline);
    Outcome run = runWizard();
    std::string after = c.after;
    if (endsWith(after, "FATAL")) after.replace(after.size() - 5, 5, fatalEnd());
    // A read a second of the clock: on a busy machine, a slow read takes a
    // tick's place.
    bool whole = c.status == 0;
    EXPECT_EQ(whole ? run.out : withOnlineDots(run.out, 30), upToTheTable() + after);
    EXPECT_EQ(run.status, c.status);
    if (whole) {
      EXPECT_EQ(readsAfterTheTable(), c.reads);
    } else {
      EXPECT_LE(readsAfterTheTable(), c.reads);
      EXPECT_GE(readsAfterTheTable(), 10);
    }
    if (c.status != 0) {
      EXPECT_EQ(recordLines("online:"),
                (std::vector<std::string>{"online: the client says this Mac is offline; waiting, up to 30 s",
                                          "online: still offline after 30 s (" + offline + ")"}));
    }
    remove((fake_ + "/online").c_str());
    remove((fake_ + "/health").c_str());
    forgetRun();
  }
}

TEST_F(UsableTest, InternetThatStopsAnsweringOnceJoinedIsNamedWithTheWayBack) {
  auto heads = std::make_shared<int>(0);
  serve([heads](const HttpRequest& r) {
    HttpReply reply;
    // The first probe is answered; once the Mac has joined, nothing is.
    if (r.target == "/" && ++*heads > 1) reply.closeBeforeHeaders = true;
    return reply;
  });
  Outcome run = runWizard();
  EXPECT_EQ(withoutWait(run.out, "Checking that the internet still answers"),
            upToTheTable() + error("Since this Mac joined the radod network, the internet does not answer.") +
                "  Most likely the network's name settings (DNS) do not work here.\n"
                "  To get the internet back now: switch the radod network off in the Tailscale menu, or run "
                "tailscale down.\n"
                "  Ask your IT team to look at the radod network's DNS settings.\n" +
                fatalEnd());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(*heads, 2);
  std::vector<std::string> again = recordLines("probe once signed in:");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0].find("HEAD " + serverUrl("/") + ": "), std::string::npos) << again[0];
  EXPECT_EQ(recordLines("end:"),
            std::vector<std::string>{
                "end: exit status 1, after \"[ERROR] Since this Mac joined the radod network, the internet does not "
                "answer.\""});
}

TEST_F(UsableTest, AProxyThatRefusesOnceJoinedIsNamedNotTheNetworksNames) {
  // The first probe's CONNECT goes through; the one once signed in is refused.
  ConnectProxy proxy(403, 2);
  RunOptions options;
  options.env = {"HTTPS_PROXY=" + proxy.url()};
  Outcome run = runWizard(options);
  EXPECT_EQ(withoutWait(run.out, "Checking that the internet still answers"),
            upToTheTable() +
                error("Since this Mac joined the radod network, the proxy 127.0.0.1:" + std::to_string(proxy.port()) +
                      " refuses to reach the internet (HTTP 403).") +
                "  Ask your IT team to let this Mac through the proxy while it is on the radod network.\n"
                "  To get the internet back now: switch the radod network off in the Tailscale menu, or run "
                "tailscale down.\n" +
                fatalEnd());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(proxy.targets().size(), 2u);
}

TEST_F(UsableTest, TheInternalAddressMustAnswerThroughTheNetwork) {
  const std::string address = "https://intranet.radod.test";
  const std::string asking = "Waiting for intranet.radod.test to answer";
  const std::string routes =
      "  Ask your IT team to check that this Mac is given the radod network's routes to intranet.radod.test, and "
      "that the network's access rules let it through.\n";
  {
    SCOPED_TRACE("answering, with a sign-in page");
    auto server = intranet(answering(401));
    Outcome run = runIn(ZEVADAZ_INTERNAL_ADDRESS_BINARY);
    EXPECT_EQ(withoutWait(run.out, asking),
              upToTheTable() + ok(address + " answers through the radod network.") + connected());
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].method, "HEAD");
    EXPECT_EQ(server->requests()[0].headers.at("host"), "intranet.radod.test");
    std::vector<std::string> asked = recordLines("internal address:");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].rfind("internal address: HEAD https://intranet.radod.test/, directly (no proxy, no redirect "
                             "followed): HTTP 401, in ",
                             0),
              0u)
        << asked[0];
    forgetRun();
  }
  {
    SCOPED_TRACE("refused");
    Outcome run = runIn(ZEVADAZ_INTERNAL_ADDRESS_BINARY);
    std::string out = withoutWait(run.out, asking);
    // In plain words, as the check's other lines, then what IT should check.
    EXPECT_EQ(out, upToTheTable() +
                       error(address + " does not answer through the radod network: no connection could be made to it.") +
                       routes + fatalEnd());
    EXPECT_EQ(run.status, 1);
    forgetRun();
  }
  {
    SCOPED_TRACE("silent");
    auto server = intranet(nullptr, HttpsServer::Mode::kSilentTcp);
    Outcome run = runIn(ZEVADAZ_INTERNAL_ADDRESS_BINARY);
    // The wait shows after a second, a dot each second after.
    std::string shown = "\033[36m[..] " + asking + "\033[0m.......";
    EXPECT_NE(run.out.find(shown), std::string::npos) << run.out;
    EXPECT_EQ(withoutWait(run.out, asking),
              upToTheTable() +
                  error(address + " does not answer through the radod network: the TLS handshake timed out after 10 "
                                  "seconds.") +
                  routes + fatalEnd());
    EXPECT_EQ(run.status, 1);
  }
}

TEST_F(UsableTest, TheInternalAddressHasAnsweredWhenItsServerAnsweredAtAll) {
  // A redirect to the organisation's sign-in host (which cannot be found
  // from here), a demand for a client certificate: both are answers. And it
  // is asked directly, never through the Mac's proxy.
  const std::string address = "https://intranet.radod.test";
  const std::string asking = "Waiting for intranet.radod.test to answer";
  const std::string answers = upToTheTable() + ok(address + " answers through the radod network.") + connected();
  {
    SCOPED_TRACE("a redirect to a host that cannot be found");
    auto server = intranet([](const HttpRequest&) { return redirectTo("https://sso.nowhere.invalid/login"); });
    Outcome run = runIn(ZEVADAZ_INTERNAL_ADDRESS_BINARY);
    EXPECT_EQ(withoutWait(run.out, asking), answers);
    EXPECT_EQ(run.status, 0);
    forgetRun();
  }
  {
    SCOPED_TRACE("a client certificate asked for");
    auto server = intranet(nullptr, HttpsServer::Mode::kClientCertificate);
    Outcome run = runIn(ZEVADAZ_INTERNAL_ADDRESS_BINARY);
    EXPECT_EQ(withoutWait(run.out, asking), answers);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(recordLines("internal address: ").back().find("it may ask for a client certificate"), std::string::npos)
        << lastRecord();
    forgetRun();
  }
  {
    SCOPED_TRACE("behind the Mac's proxy");
    auto server = intranet(answering(200));
    ConnectProxy proxy;
    Outcome run = runIn(ZEVADAZ_INTERNAL_ADDRESS_BINARY,
                        {"TZ=UTC", "HTTPS_PROXY=http://127.0.0.1:" + std::to_string(proxy.port())});
    EXPECT_EQ(withoutWait(run.out, asking), answers);
    for (const std::string& target : proxy.targets()) EXPECT_EQ(target.find("intranet"), std::string::npos) << target;
    EXPECT_EQ(server->requests().size(), 1u);
    forgetRun();
  }
}

TEST_F(UsableTest, TheEndSaysUntilWhenTheSignInHoldsAndTheClientsWarnings) {
  time_t now = time(nullptr);
  struct tm today;
  gmtime_r(&now, &today);
  const std::string nextYear = std::to_string(today.tm_year + 1900 + 1);
  struct Case {
    const char* name;
    std::string expiry, health, tz, lines;
  } cases[] = {
      {"far away", timestamp(now + 200 * 86400), "", "TZ=UTC",
       "     Signed in until " + day(now + 200 * 86400) + ": run this again before then.\n"},
      // Late on 30 June in UTC is 1 July two hours east.
      {"the Mac's own time zone", nextYear + "-06-30T23:30:00Z", "", "TZ=XYZ-2",
       "     Signed in until 1 July " + nextYear + ": run this again before then.\n"},
      {"within 14 days", timestamp(now + 5 * 86400), "", "TZ=UTC",
       "     Your sign-in ends in 5 days, on " + day(now + 5 * 86400) + ": run this again soon.\n"},
      {"tomorrow", timestamp(now + 86400), "", "TZ=UTC",
       "     Your sign-in ends tomorrow, on " + day(now + 86400) + ": run this again soon.\n"},
      {"already past: nothing said", "2020-01-01T00:00:00Z", "", "TZ=UTC", ""},
      {"not a time: nothing said", "soon", "", "TZ=UTC", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake("key-expiry", c.expiry);
    Outcome run = runIn(ZEVADAZ_BINARY, {c.tz});
    EXPECT_EQ(run.out, upToTheTable() + connected(kSignedInAs + c.lines));
    EXPECT_EQ(run.status, 0);
    forgetRun();
  }
  remove((fake_ + "/key-expiry").c_str());

  // Warnings, cleaned, on lines of their own before the end; recorded too;
  // in one order, each once, in whatever order and how often the client
  // gives them.
  for (const char* given : {"Some peers are advertising routes but --accept-routes is false\n\\u001b[31mred\\u001b[0m DNS",
                            "\\u001b[31mred\\u001b[0m DNS\nSome peers are advertising routes but --accept-routes is false\n"
                            "\\u001b[31mred\\u001b[0m DNS"}) {
    SCOPED_TRACE(given);
    fake("health", given);
    Outcome run = runWizard();
    EXPECT_EQ(run.out, upToTheTable() +
                           "  Tailscale warns:  [31mred [0m DNS\n"
                           "  Tailscale warns: Some peers are advertising routes but --accept-routes is false\n" +
                           connected());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(recordLines("health:"),
              (std::vector<std::string>{"health:  [31mred [0m DNS",
                                        "health: Some peers are advertising routes but --accept-routes is false"}));
    forgetRun();
  }
}

TEST_F(UsableTest, WhatStandsInTheWayIsNamedWithItsNextStep) {
  // What the client warns of, what macOS says of its extension and the VPN
  // configurations, and the policies in force: each named, in plain words,
  // with the next step; the generic words only when nothing is found.
  const std::string offline = "Signed in, but this Mac did not come online in the radod network: ";
  const std::string silent = "https://intranet.radod.test does not answer through the radod network: no connection "
                             "could be made to it.";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> fakes;
    bool intranetSilent;  // online, and the internal address does not answer
    std::string headline;
    std::string causes;
    std::vector<std::string> recorded;
  } cases[] = {
      {"no relay server answers",
       {{"online", "false"}, {"health", "Tailscale could not connect to any relay server. Check your Internet connection."}},
       false, offline + "Tailscale could not connect to any relay server. Check your Internet connection.",
       "  Tailscale cannot reach any of the radod network's relay servers. Ask your IT team to let this Mac reach them "
       "from this network.\n",
       {"cause: the client warns: Tailscale could not connect to any relay server. Check your Internet connection."}},
      {"the extension turned off, another VPN",
       {{"online", "false"}, {"extension-state", "activated disabled"}, {"vpn-others", "Connected Corp VPN\nDisconnected Home"}},
       false, offline + "Tailscale gives no reason",
       "  Tailscale's network extension is turned off on this Mac. Turn it on in System Settings → General → "
       "Login Items & Extensions → Network Extensions (macOS 15 and later) or System Settings → Privacy & "
       "Security (macOS 14 and earlier), then run this again.\n"
       "  Another VPN is connected: Corp VPN. Disconnect it while you use the radod network, then run this again.\n",
       {"cause: the network extension [activated disabled]", "cause: another VPN connected: \"Corp VPN\""}},
      {"a captive portal, Screen Time",
       {{"online", "false"},
        {"health", "This network requires you to log in using your web browser.\nmacOS Screen Time seems to be "
                   "blocking Tailscale. Try disabling Screen Time in System Settings > Screen Time > Content & "
                   "Privacy > Access to Web Content."}},
       false,
       offline + "This network requires you to log in using your web browser.; macOS Screen Time seems to be blocking "
                 "Tailscale. Try disabling Screen Time in System Settings > Screen Time > Content & Privacy > Access "
                 "to Web Content.",
       "  This network asks you to sign in in a web browser. Open any web page, sign in there, then run this again.\n"
       "  Screen Time blocks Tailscale on this Mac. In System Settings → Screen Time → Content & Privacy, "
       "allow unrestricted web content (or ask whoever set Screen Time), then run this again.\n",
       {"cause: the client warns: This network requires you to log in using your web browser.",
        "cause: the client warns: macOS Screen Time seems to be blocking Tailscale. Try disabling Screen Time in "
        "System Settings > Screen Time > Content & Privacy > Access to Web Content."}},
      {"macOS does not answer: waited for in words, then the general words",
       {{"online", "false"}, {"nc-mode", "hang"}, {"systemextensionsctl-mode", "hang"}}, false,
       offline + "Tailscale gives no reason",
       "  Ask your IT team: the radod network's server or its relays cannot be reached from this network.\n", {}},
      {"the routes turned off by a policy, another VPN",
       {{"syspolicy", "UseTailscaleSubnets MDM-Device never\n"}, {"vpn-others", "Connected Corp VPN"}}, true, silent,
       "  Another VPN is connected: Corp VPN. Disconnect it while you use the radod network, then run this again.\n"
       "  This Mac's management profile turns the radod network's routes off (UseTailscaleSubnets: never). Ask your "
       "IT team to change the profile's UseTailscaleSubnets.\n",
       {"cause: another VPN connected: \"Corp VPN\"", "cause: policy UseTailscaleSubnets never"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, value] : c.fakes) fake(name, value);
    Outcome run = runIn(c.intranetSilent ? ZEVADAZ_INTERNAL_ADDRESS_BINARY : ZEVADAZ_BINARY);
    std::string out = withoutWait(withoutWait(run.out, "Waiting for intranet.radod.test to answer"),
                                  "Asking macOS and Tailscale what stands in the way");
    bool slow = std::find(c.fakes.begin(), c.fakes.end(), std::make_pair(std::string("nc-mode"),
                                                                          std::string("hang"))) != c.fakes.end();
    EXPECT_EQ(run.out.find("[..] Asking macOS and Tailscale what stands in the way") != std::string::npos, slow);
    EXPECT_TRUE(endsWith(out, error(c.headline) + c.causes + fatalEnd())) << out;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(recordLines("cause:"), c.recorded);
    // The online wait (3 s here) and each question's own bound (1 s here), with room.
    EXPECT_LT(run.seconds, 20.0);
    for (const auto& [name, value] : c.fakes) remove((fake_ + "/" + name).c_str());
    forgetRun();
  }
}

}  // namespace
