#include "status_document.h"

#include <string.h>
#include <strings.h>

#include <cctype>

#include <nlohmann/json.hpp>

namespace zevadaz {

namespace {

bool startsWithNoCase(const std::string& text, const char* prefix) {
  size_t n = strlen(prefix);
  return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// The member `name`, by exact name or, failing that, in any letter case.
nlohmann::json::const_iterator findMember(const nlohmann::json& doc, const char* name) {
  auto member = doc.find(name);
  if (member != doc.end()) return member;
  size_t length = strlen(name);
  for (auto it = doc.begin(); it != doc.end(); ++it)
    if (it.key().size() == length && strcasecmp(it.key().c_str(), name) == 0) return it;
  return doc.end();
}

// Parses without exceptions: a malformed document is an answer, not an
// error. Discarded unless the whole text is one JSON object.
nlohmann::json parseObject(const std::string& document) {
  nlohmann::json doc = nlohmann::json::parse(document, nullptr, false);
  if (!doc.is_object()) return nlohmann::json(nlohmann::json::value_t::discarded);
  return doc;
}

std::string backendStateOf(const nlohmann::json& doc) {
  if (doc.is_discarded()) return "";
  auto member = findMember(doc, "BackendState");
  return member != doc.end() && member->is_string() ? member->get<std::string>() : "";
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// An address taken apart for sameServer; `path` keeps any query.
struct ServerAddress {
  std::string scheme, host, port, path;
};

bool parseAddress(const std::string& url, ServerAddress* out) {
  size_t colon = url.find("://");
  if (colon == std::string::npos) return false;
  out->scheme = lowered(url.substr(0, colon));
  size_t start = colon + 3, end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(start, end - start);
  size_t portColon = authority.rfind(':');
  // An IPv6 address holds colons of its own, inside its brackets.
  if (portColon != std::string::npos && authority.find(']', portColon) == std::string::npos) {
    out->port = authority.substr(portColon + 1);
    authority.resize(portColon);
  }
  if (out->port.empty()) out->port = out->scheme == "https" ? "443" : out->scheme == "http" ? "80" : "";
  out->host = lowered(authority);
  out->path = url.substr(end);
  while (!out->path.empty() && out->path.back() == '/') out->path.pop_back();
  return !out->host.empty();
}

}  // namespace

bool controlServer(const std::string& prefs, std::string* url) {
  const nlohmann::json doc = parseObject(prefs);
  if (doc.is_discarded()) return false;
  auto member = findMember(doc, "ControlURL");
  *url = member != doc.end() && member->is_string() ? member->get<std::string>() : "";
  return true;
}

bool sameServer(const std::string& a, const std::string& b) {
  ServerAddress x, y;
  if (!parseAddress(a, &x) || !parseAddress(b, &y)) return false;
  return x.scheme == y.scheme && x.host == y.host && x.port == y.port && x.path == y.path;
}

bool decodeStatus(const std::string& document, statusReply* reply) {
  const nlohmann::json doc = parseObject(document);
  if (doc.is_discarded()) return false;
  auto member = findMember(doc, "AuthURL");
  if (member == doc.end() || member->is_null()) return true;
  if (!member->is_string()) return false;
  reply->AuthURL = member->get<std::string>();
  return true;
}

ServiceState serviceState(const std::string& document) {
  const nlohmann::json doc = parseObject(document);
  if (doc.is_discarded()) return ServiceState::kNoStatus;
  return backendStateOf(doc) == "NoState" ? ServiceState::kStarting : ServiceState::kAnswers;
}

std::string backendState(const std::string& document) { return backendStateOf(parseObject(document)); }

std::string signInLink(const std::string& document) {
  statusReply reply;
  if (!decodeStatus(document, &reply)) return "";
  // Only a web address goes to the browser: "open" would take "-a..." as an
  // option and "file:..." as a local file.
  const std::string& url = reply.AuthURL;
  bool web = (startsWithNoCase(url, "https://") && url.size() > 8) ||
             (startsWithNoCase(url, "http://") && url.size() > 7);
  return web ? url : "";
}

}  // namespace zevadaz
