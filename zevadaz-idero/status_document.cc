#include "status_document.h"

#include <string.h>
#include <strings.h>

#include <cctype>

#include <nlohmann/json.hpp>

#include "text.h"
#include "url.h"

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

// An address taken apart for sameServer; `path` keeps any query.
struct ServerAddress {
  std::string scheme, host, port, path;
};

bool parseAddress(const std::string& url, ServerAddress* out) {
  Url parsed;
  if (!parseUrl(url, &parsed)) return false;
  out->scheme = parsed.scheme;
  out->host = lowered(parsed.host);
  out->port = parsed.port;
  if (out->port.empty()) out->port = out->scheme == "https" ? "443" : out->scheme == "http" ? "80" : "";
  out->path = parsed.path;
  while (!out->path.empty() && out->path.back() == '/') out->path.pop_back();
  if (!parsed.query.empty()) out->path += "?" + parsed.query;
  return true;
}

// The text member `name` of `doc` (matched as findMember does), or "".
std::string textMember(const nlohmann::json& doc, const char* name) {
  if (!doc.is_object()) return "";
  auto member = findMember(doc, name);
  return member != doc.end() && member->is_string() ? member->get<std::string>() : "";
}


// Where `needle` (lower case) starts in `text`, in any letter case.
size_t findNoCase(const std::string& text, const std::string& needle) { return lowered(text).find(needle); }

}  // namespace

std::string loginError(const std::string& document) {
  const nlohmann::json doc = parseObject(document);
  if (doc.is_discarded()) return "";
  auto health = findMember(doc, "Health");
  if (health == doc.end() || !health->is_array()) return "";
  for (const nlohmann::json& entry : *health) {
    if (!entry.is_string()) continue;
    const std::string text = entry.get<std::string>();
    if (findNoCase(text, "last login error") == std::string::npos) continue;
    // Clients since 1.70 write the first form, older ones the second.
    for (const std::string lead : {"the last login error was: ", "last login error="}) {
      size_t at = findNoCase(text, lead);
      if (at == std::string::npos) continue;
      std::string error = trimmed(text.substr(at + lead.size()));
      if (!error.empty()) return error;
    }
    return trimmed(text);
  }
  return "";
}

std::string clientVersion(const std::string& document) { return textMember(parseObject(document), "Version"); }

Version parseVersion(const std::string& text) {
  Version version;
  size_t at = 0;
  for (int part = 0; part < 3; ++part) {
    if (part > 0 && !(at + 1 < text.size() && text[at] == '.' && isdigit(static_cast<unsigned char>(text[at + 1]))))
      break;
    if (part > 0) ++at;
    size_t start = at;
    while (at < text.size() && isdigit(static_cast<unsigned char>(text[at]))) {
      // Beyond any version there is: held, not overflowed.
      if (version.parts[part] < 1000000000LL) version.parts[part] = version.parts[part] * 10 + (text[at] - '0');
      ++at;
    }
    if (at == start) return Version();
  }
  version.known = true;
  version.text = text.substr(0, at);
  return version;
}

bool olderThan(const Version& a, const Version& b) {
  for (int part = 0; part < 3; ++part)
    if (a.parts[part] != b.parts[part]) return a.parts[part] < b.parts[part];
  return false;
}

SignedInAs signedInAs(const std::string& document) {
  const nlohmann::json doc = parseObject(document);
  SignedInAs as;
  if (doc.is_discarded()) return as;
  auto self = findMember(doc, "Self");
  if (self == doc.end() || !self->is_object()) return as;
  std::string dnsName = textMember(*self, "DNSName");
  as.name = dnsName.substr(0, dnsName.find('.'));
  if (as.name.empty()) as.name = textMember(*self, "HostName");
  auto ips = findMember(*self, "TailscaleIPs");
  if (ips != self->end() && ips->is_array() && !ips->empty() && ips->front().is_string())
    as.address = ips->front().get<std::string>();
  auto userId = findMember(*self, "UserID");
  auto users = findMember(doc, "User");
  if (userId == self->end() || users == doc.end() || !users->is_object()) return as;
  std::string key;
  if (userId->is_number_unsigned())
    key = std::to_string(userId->get<unsigned long long>());
  else if (userId->is_number_integer())
    key = std::to_string(userId->get<long long>());
  else
    return as;
  auto user = users->find(key);
  if (user != users->end()) as.login = textMember(*user, "LoginName");
  return as;
}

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

bool hasSession(const std::string& document) {
  std::string state = backendState(document);
  return state != "NeedsLogin" && state != "NoState";
}

bool namesUnsupportedVersion(const std::string& words) {
  return lowered(words).find("unsupported client version") != std::string::npos;
}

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
