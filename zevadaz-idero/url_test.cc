#include "url.h"

#include <gtest/gtest.h>

namespace zevadaz {
namespace {

TEST(UrlTest, PartsAsLibcurlReadsThem) {
  struct Case {
    const char* text;
    bool read;
    const char* scheme;
    bool credentials;
    const char* host;
    const char* port;
    const char* path;
  } cases[] = {
      {"https://pkgs.example.com/stable/x.pkg", true, "https", false, "pkgs.example.com", "", "/stable/x.pkg"},
      {"HTTPS://Login.Example:8443", true, "https", false, "Login.Example", "8443", "/"},
      {"http://alice:s3cret@proxy.example:3128", true, "http", true, "proxy.example", "3128", "/"},
      {"socks5h://bob@[::1]:1080", true, "socks5h", true, "[::1]", "1080", "/"},
      // An "@" after the authority is no user name.
      {"https://cdn.example/dl/x.pkg?for=ann@radod.test&sig=S", true, "https", false, "cdn.example", "",
       "/dl/x.pkg"},
      {"https://cdn.example/@it/x.pkg", true, "https", false, "cdn.example", "", "/@it/x.pkg"},
      {"proxy.example:3128", false, "", false, "", "", ""},
      {"https://host:99999/", false, "", false, "", "", ""},
      {"", false, "", false, "", "", ""},
  };
  for (const Case& c : cases) {
    Url url;
    ASSERT_EQ(parseUrl(c.text, &url), c.read) << c.text;
    if (!c.read) continue;
    EXPECT_EQ(url.scheme, c.scheme) << c.text;
    EXPECT_EQ(url.credentials, c.credentials) << c.text;
    EXPECT_EQ(url.host, c.host) << c.text;
    EXPECT_EQ(url.port, c.port) << c.text;
    EXPECT_EQ(url.path, c.path) << c.text;
  }
}

TEST(UrlTest, HostOfAnAddress) {
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {
      {"https://pkgs.example.com/stable/x.pkg", "pkgs.example.com"},
      {"https://127.0.0.1:39217", "127.0.0.1"},
      {"https://user:pw@host.example:443/p?q#f", "host.example"},
      {"https://[::1]:8443/", "::1"},
      {"https://host.example?x=/y", "host.example"},
      {"https://host.example/a@b", "host.example"},
      {"https://[::1", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(hostOf(c.url), c.host) << c.url;
}

}  // namespace
}  // namespace zevadaz
