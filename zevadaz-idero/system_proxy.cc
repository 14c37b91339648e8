#include "system_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdlib.h>

#include <cctype>

#include "text.h"

namespace zevadaz {

namespace {

// A line of scutil's output, or an entry of a list, without its blanks.
std::string trim(const std::string& text) { return trimmed(text, " \t\r"); }

bool allDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A decimal number of at most `maxDigits` digits, or -1.
long number(const std::string& text, size_t maxDigits) {
  if (!allDigits(text) || text.size() > maxDigits) return -1;
  return std::stol(text);
}

// inet_pton reads up to the first NUL: a text holding one is no address.
bool isIPv4(const std::string& host, struct in_addr* address) {
  return host.find('\0') == std::string::npos && inet_pton(AF_INET, host.c_str(), address) == 1;
}

bool isIPAddress(const std::string& host) {
  struct in_addr v4;
  struct in6_addr v6;
  return isIPv4(host, &v4) ||
         (host.find('\0') == std::string::npos && inet_pton(AF_INET6, host.c_str(), &v6) == 1);
}

// A host name of letters, digits, hyphens, underscores and dots, or an IP
// address: nothing that could change what the proxy's address means.
bool usableHost(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  if (isIPAddress(host)) return true;
  if (host.front() == '.' || host.front() == '-') return false;
  for (char c : host)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return false;
  return true;
}

// An IPv4 exception in CIDR form, also macOS's short one ("169.254/16"),
// as a network address and a mask; false when `entry` is not one.
bool parseCidr(const std::string& entry, uint32_t* network, uint32_t* mask) {
  size_t slash = entry.find('/');
  if (slash == std::string::npos) return false;
  long bits = number(entry.substr(slash + 1), 2);
  if (bits < 0 || bits > 32) return false;
  uint32_t address = 0;
  int octets = 0;
  size_t start = 0;
  std::string dotted = entry.substr(0, slash);
  while (start <= dotted.size()) {
    size_t dot = dotted.find('.', start);
    if (dot == std::string::npos) dot = dotted.size();
    long octet = number(dotted.substr(start, dot - start), 3);
    if (octet < 0 || octet > 255 || ++octets > 4) return false;
    address |= static_cast<uint32_t>(octet) << (8 * (4 - octets));
    start = dot + 1;
  }
  *mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  *network = address & *mask;
  return true;
}

// Whether `host` is a name under `domain` ("a.example.com" under "example.com").
bool isUnder(const std::string& host, const std::string& domain) {
  return !domain.empty() && host.size() > domain.size() + 1 &&
         host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

bool matchesException(const std::string& entry, const std::string& host) {
  if (entry.empty()) return false;
  if (entry == host) return true;
  // "*.example.com" and ".example.com" take every name under example.com.
  if (entry.rfind("*.", 0) == 0 && isUnder(host, entry.substr(2))) return true;
  if (entry.front() == '.' && isUnder(host, entry.substr(1))) return true;
  uint32_t network, mask;
  struct in_addr v4;
  return parseCidr(entry, &network, &mask) && isIPv4(host, &v4) && (ntohl(v4.s_addr) & mask) == network;
}

// NO_PROXY as libcurl reads it before CIDR entries: "*" alone, or names
// that match themselves and the names under them.
bool matchesNoProxy(const std::string& list, const std::string& host) {
  if (trim(list) == "*") return true;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string entry = lowered(trim(list.substr(start, comma - start)));
    start = comma + 1;
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (host == entry || isUnder(host, entry)) return true;
  }
  return false;
}

}  // namespace

std::optional<ProxySettings> parseProxySettings(const std::string& text) {
  ProxySettings settings;
  bool found = false;
  int depth = 0;  // 1: the dictionary's top level
  std::vector<std::string>* list = nullptr;  // the array being read, at depth 2
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = trim(text.substr(start, end - start));
    start = end + 1;
    if (!found) {
      if (line == "<dictionary> {") {
        found = true;
        depth = 1;
      }
      continue;
    }
    if (line == "}") {
      if (--depth == 0) break;
      if (depth == 1) list = nullptr;
      continue;
    }
    size_t separator = line.find(" : ");
    if (separator == std::string::npos) continue;
    std::string key = line.substr(0, separator);
    std::string value = line.substr(separator + 3);
    // "<array> {", "<dictionary> {": a block opens, to its "}".
    if (value.size() > 2 && value.front() == '<' && value.compare(value.size() - 2, 2, " {") == 0) {
      ++depth;
      list = nullptr;
      if (depth == 2 && value == "<array> {") {
        list = &settings.lists[key];
        list->clear();
      }
      continue;
    }
    if (depth == 1)
      settings.values[key] = value;
    else if (depth == 2 && list && allDigits(key))
      list->push_back(value);
  }
  if (!found) return std::nullopt;
  return settings;
}

SystemProxy systemProxyFrom(const ProxySettings& settings) {
  auto value = [&settings](const char* key) {
    auto it = settings.values.find(key);
    return it == settings.values.end() ? std::string() : it->second;
  };
  SystemProxy proxy;
  std::string host = value("HTTPSProxy");
  long port = number(value("HTTPSPort"), 5);
  if (value("HTTPSEnable") == "1" && usableHost(host) && port >= 1 && port <= 65535) {
    proxy.kind = SystemProxy::Kind::kExplicit;
    proxy.host = host;
    proxy.port = static_cast<int>(port);
    auto exceptions = settings.lists.find("ExceptionsList");
    if (exceptions != settings.lists.end()) proxy.exceptions = exceptions->second;
    proxy.excludeSimpleHostnames = value("ExcludeSimpleHostnames") == "1";
  } else if (value("ProxyAutoConfigEnable") == "1" && !value("ProxyAutoConfigURLString").empty()) {
    proxy.kind = SystemProxy::Kind::kScript;
    proxy.script = value("ProxyAutoConfigURLString");
  } else if (value("ProxyAutoDiscoveryEnable") == "1") {
    proxy.kind = SystemProxy::Kind::kScript;
    proxy.script = "found automatically";
  }
  return proxy;
}

std::string proxyHostText(const SystemProxy& proxy) {
  return proxy.host.find(':') == std::string::npos ? proxy.host : "[" + proxy.host + "]";
}

std::string proxyAddress(const SystemProxy& proxy) { return proxyHostText(proxy) + ":" + std::to_string(proxy.port); }

std::string environmentNoProxy() {
  const char* noProxy = getenv("no_proxy");
  if (!noProxy || !*noProxy) noProxy = getenv("NO_PROXY");
  return noProxy ? noProxy : "";
}

bool goesDirect(const SystemProxy& proxy, const std::string& host, const std::string& noProxy) {
  if (proxy.kind != SystemProxy::Kind::kExplicit) return true;
  std::string name = lowered(host);
  for (const std::string& entry : proxy.exceptions)
    if (matchesException(lowered(trim(entry)), name)) return true;
  if (proxy.excludeSimpleHostnames && name.find('.') == std::string::npos && !isIPAddress(name)) return true;
  return matchesNoProxy(noProxy, name);
}

}  // namespace zevadaz
