#include "system_proxy.h"

#include <gtest/gtest.h>

namespace zevadaz {
namespace {

// What "scutil --proxy" prints on a Mac whose settings name a proxy and a
// proxy configuration script, with a scoped dictionary shown (-d shows them).
constexpr char kOfficeMac[] =
    "<dictionary> {\n"
    "  ExceptionsList : <array> {\n"
    "    0 : *.local\n"
    "    1 : 169.254/16\n"
    "  }\n"
    "  ExcludeSimpleHostnames : 1\n"
    "  FTPPassive : 1\n"
    "  HTTPEnable : 1\n"
    "  HTTPPort : 8080\n"
    "  HTTPProxy : proxy.example.com\n"
    "  HTTPSEnable : 1\n"
    "  HTTPSPort : 3128\n"
    "  HTTPSProxy : secure-proxy.example.com\n"
    "  ProxyAutoConfigEnable : 1\n"
    "  ProxyAutoConfigURLString : http://wpad.example.com/proxy.pac\n"
    "  ProxyAutoDiscoveryEnable : 0\n"
    "  SOCKSEnable : 0\n"
    "  __SCOPED__ : <dictionary> {\n"
    "    en0 : <dictionary> {\n"
    "      HTTPSEnable : 0\n"
    "      HTTPSProxy : other.example.com\n"
    "    }\n"
    "  }\n"
    "}\n";

// A Mac without a proxy.
constexpr char kHomeMac[] =
    "<dictionary> {\n"
    "  ExceptionsList : <array> {\n"
    "    0 : *.local\n"
    "    1 : 169.254/16\n"
    "  }\n"
    "  FTPPassive : 1\n"
    "  HTTPEnable : 0\n"
    "  HTTPSEnable : 0\n"
    "}\n";

TEST(ProxySettingsTest, ReadsTheTopLevelOnly) {
  std::optional<ProxySettings> settings = parseProxySettings(kOfficeMac);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->values.at("HTTPSProxy"), "secure-proxy.example.com");
  EXPECT_EQ(settings->values.at("HTTPSEnable"), "1");
  EXPECT_EQ(settings->values.at("ProxyAutoConfigURLString"), "http://wpad.example.com/proxy.pac");
  EXPECT_EQ(settings->lists.at("ExceptionsList"), (std::vector<std::string>{"*.local", "169.254/16"}));
  EXPECT_EQ(settings->values.count("en0"), 0u);
  EXPECT_EQ(settings->values.count("__SCOPED__"), 0u);

  SystemProxy proxy = systemProxyFrom(*settings);
  EXPECT_EQ(proxy.kind, SystemProxy::Kind::kExplicit);  // an explicit proxy wins over the script
  EXPECT_EQ(proxyAddress(proxy), "secure-proxy.example.com:3128");
  EXPECT_TRUE(proxy.excludeSimpleHostnames);

  SystemProxy none = systemProxyFrom(*parseProxySettings(kHomeMac));
  EXPECT_EQ(none.kind, SystemProxy::Kind::kNone);
}

TEST(ProxySettingsTest, NoDictionaryOrMalformedLines) {
  EXPECT_FALSE(parseProxySettings(""));
  EXPECT_FALSE(parseProxySettings("No proxy configuration available\n"));
  EXPECT_FALSE(parseProxySettings("HTTPSEnable : 1\nHTTPSProxy : p\nHTTPSPort : 1\n"));
  // Lines of no known shape are passed over; the rest still counts, and a
  // dictionary left open keeps what it had.
  std::optional<ProxySettings> settings = parseProxySettings(
      "garbage before\r\n<dictionary> {\r\n  HTTPSEnable:1\r\n  : \r\n  HTTPSEnable : 1\r\n  }}\r\n"
      "  HTTPSProxy : p.example.com\r\n  Odd : <array> {\r\n    x : skipped\r\n    0 : kept\r\n  HTTPSPort : 8443\r\n");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->values.at("HTTPSEnable"), "1");
  EXPECT_EQ(settings->values.at("HTTPSProxy"), "p.example.com");
  EXPECT_EQ(settings->lists.at("Odd"), std::vector<std::string>{"kept"});
  EXPECT_EQ(settings->values.count("HTTPSPort"), 0u);  // it stands inside the unclosed array
  // Nothing after the dictionary's end counts.
  settings = parseProxySettings("<dictionary> {\n}\n  HTTPSEnable : 1\n");
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->values.empty());
}

TEST(ProxySettingsTest, WhichSettingApplies) {
  struct Case {
    const char* name;
    std::string entries;
    SystemProxy::Kind kind;
    const char* what;  // the proxy's address, or the script
  } cases[] = {
      {"complete", "HTTPSEnable : 1\nHTTPSProxy : 10.0.0.1\nHTTPSPort : 8080\n", SystemProxy::Kind::kExplicit,
       "10.0.0.1:8080"},
      {"IPv6", "HTTPSEnable : 1\nHTTPSProxy : fd00::1\nHTTPSPort : 65535\n", SystemProxy::Kind::kExplicit,
       "[fd00::1]:65535"},
      {"disabled", "HTTPSEnable : 0\nHTTPSProxy : p.example.com\nHTTPSPort : 8080\n", SystemProxy::Kind::kNone, ""},
      {"no host", "HTTPSEnable : 1\nHTTPSPort : 8080\n", SystemProxy::Kind::kNone, ""},
      {"no port", "HTTPSEnable : 1\nHTTPSProxy : p.example.com\n", SystemProxy::Kind::kNone, ""},
      {"port 0", "HTTPSEnable : 1\nHTTPSProxy : p.example.com\nHTTPSPort : 0\n", SystemProxy::Kind::kNone, ""},
      {"port too large", "HTTPSEnable : 1\nHTTPSProxy : p.example.com\nHTTPSPort : 65536\n", SystemProxy::Kind::kNone,
       ""},
      {"port not a number", "HTTPSEnable : 1\nHTTPSProxy : p.example.com\nHTTPSPort : 80a\n",
       SystemProxy::Kind::kNone, ""},
      {"port of many digits", "HTTPSEnable : 1\nHTTPSProxy : p.example.com\nHTTPSPort : 0000000000000000000080\n",
       SystemProxy::Kind::kNone, ""},
      {"host with a user", "HTTPSEnable : 1\nHTTPSProxy : evil@p.example.com\nHTTPSPort : 8080\n",
       SystemProxy::Kind::kNone, ""},
      {"host with a path", "HTTPSEnable : 1\nHTTPSProxy : p.example.com/x\nHTTPSPort : 8080\n",
       SystemProxy::Kind::kNone, ""},
      {"host as an address", "HTTPSEnable : 1\nHTTPSProxy : http://p.example.com\nHTTPSPort : 8080\n",
       SystemProxy::Kind::kNone, ""},
      // An address that only its first bytes make valid, for functions that stop at a NUL.
      {"address, a NUL, more", "HTTPSEnable : 1\nHTTPSProxy : fd00::" + std::string("\0 x/y", 5) + "\nHTTPSPort : 8080\n",
       SystemProxy::Kind::kNone, ""},
      {"script", "HTTPSEnable : 0\nProxyAutoConfigEnable : 1\nProxyAutoConfigURLString : http://wpad/p.pac\n",
       SystemProxy::Kind::kScript, "http://wpad/p.pac"},
      {"script without address", "ProxyAutoConfigEnable : 1\n", SystemProxy::Kind::kNone, ""},
      {"discovery", "HTTPSEnable : 1\nHTTPSPort : 8080\nProxyAutoDiscoveryEnable : 1\n", SystemProxy::Kind::kScript,
       "found automatically"},
  };
  for (const Case& c : cases) {
    SystemProxy proxy = systemProxyFrom(*parseProxySettings(std::string("<dictionary> {\n") + c.entries + "}\n"));
    EXPECT_EQ(proxy.kind, c.kind) << c.name;
    std::string what = c.kind == SystemProxy::Kind::kExplicit ? proxyAddress(proxy) : proxy.script;
    EXPECT_EQ(what, c.what) << c.name;
  }
}

TEST(ProxySettingsTest, Exceptions) {
  SystemProxy proxy;
  proxy.kind = SystemProxy::Kind::kExplicit;
  proxy.host = "proxy.example.com";
  proxy.port = 8080;
  proxy.exceptions = {"*.local", ".corp.example", "Intranet.Example.com", "169.254/16", "10/8",
                      "192.168.1.0/24", "172.16.0.1", "bad/99", "1.2.3.4.5/8", ""};
  struct Case {
    const char* host;
    const char* noProxy;
    bool direct;
  } cases[] = {
      {"printer.local", "", true},
      {"local", "", false},
      {"a.b.corp.example", "", true},
      {"corp.example", "", false},
      {"intranet.example.com", "", true},
      {"INTRANET.example.com", "", true},
      {"www.intranet.example.com", "", false},
      {"169.254.10.20", "", true},
      {"169.255.0.1", "", false},
      {"10.200.0.1", "", true},
      {"192.168.1.77", "", true},
      {"192.168.2.1", "", false},
      {"172.16.0.1", "", true},
      {"pkgs.example.com", "", false},
      {"fileserver", "", false},  // ExcludeSimpleHostnames is off
      {"pkgs.example.com", "example.com", true},
      {"pkgs.example.com", " other.org , .example.com", true},
      {"pkgs.example.com", "s.example.com", false},
      {"pkgs.example.com", "*", true},
      {"127.0.0.1", "127.0.0.1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(goesDirect(proxy, c.host, c.noProxy), c.direct) << c.host << " " << c.noProxy;

  proxy.excludeSimpleHostnames = true;
  EXPECT_TRUE(goesDirect(proxy, "fileserver", ""));
  EXPECT_FALSE(goesDirect(proxy, "::1", ""));  // an address, not a simple name
  EXPECT_FALSE(goesDirect(proxy, "a.example.com", ""));

  proxy.kind = SystemProxy::Kind::kScript;
  EXPECT_TRUE(goesDirect(proxy, "a.example.com", ""));
}

}  // namespace
}  // namespace zevadaz
