#include "status_document.h"

#include <string.h>
#include <strings.h>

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

}  // namespace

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
