#include "status_document.h"

#include <strings.h>

#include <nlohmann/json.hpp>

namespace zevadaz {

namespace {

bool startsWithNoCase(const std::string& text, const char* prefix) {
  size_t n = strlen(prefix);
  return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

}  // namespace

bool decodeStatus(const std::string& document, statusReply* reply) {
  // Parse without exceptions: a malformed document is an answer, not an error.
  nlohmann::json doc = nlohmann::json::parse(document, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  auto member = doc.find("AuthURL");
  if (member == doc.end()) {
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      if (strcasecmp(it.key().c_str(), "AuthURL") == 0 && it.key().size() == 7) {
        member = it;
        break;
      }
    }
  }
  if (member == doc.end() || member->is_null()) return true;
  if (!member->is_string()) return false;
  reply->AuthURL = member->get<std::string>();
  return true;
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
