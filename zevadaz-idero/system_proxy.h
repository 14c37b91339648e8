// The proxy set in the Mac's network settings, as "scutil --proxy" prints
// it, and which requests it carries. libcurl reads only the environment.
#ifndef ZEVADAZ_SYSTEM_PROXY_H
#define ZEVADAZ_SYSTEM_PROXY_H

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zevadaz {

// The top level of a "<dictionary> { ... }" block: its "Key : value" entries
// and its "Key : <array> { N : value ... }" entries. Nested dictionaries are
// skipped; lines of no known shape are ignored.
struct ProxySettings {
  std::map<std::string, std::string> values;
  std::map<std::string, std::vector<std::string>> lists;
};

// The settings in `text`, or none when it holds no dictionary.
std::optional<ProxySettings> parseProxySettings(const std::string& text);

// What the requests do with the settings.
struct SystemProxy {
  enum class Kind {
    kNone,      // no proxy: direct
    kExplicit,  // an HTTPS proxy, by CONNECT, but for the exceptions
    kScript,    // a proxy configuration script, which cannot be run here: direct
  };
  Kind kind = Kind::kNone;
  std::string host;  // kExplicit: a host name or an IP address (IPv6 without brackets)
  int port = 0;
  std::vector<std::string> exceptions;
  bool excludeSimpleHostnames = false;
  std::string script;  // kScript: the script's address, or "found automatically"
};

// An explicit HTTPS proxy when the settings enable a complete one; otherwise a
// script when one is enabled; otherwise none.
SystemProxy systemProxyFrom(const ProxySettings& settings);

// The proxy's host as it stands before ":port": an IPv6 address in brackets.
std::string proxyHostText(const SystemProxy& proxy);

// "host:port", with an IPv6 address in brackets.
std::string proxyAddress(const SystemProxy& proxy);

// NO_PROXY's list as libcurl reads it: no_proxy, else NO_PROXY (an empty
// variable counts as unset); "" when neither is set.
std::string environmentNoProxy();

// Whether a request to `host` skips `proxy`: by the settings' exceptions,
// or by `noProxy` (NO_PROXY's list: "*", names and domains).
bool goesDirect(const SystemProxy& proxy, const std::string& host, const std::string& noProxy);

}  // namespace zevadaz

#endif  // ZEVADAZ_SYSTEM_PROXY_H
