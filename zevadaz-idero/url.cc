#include "url.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

namespace zevadaz {

namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// Part `what` of `handle`, or "" when it has none.
std::string part(CURLU* handle, CURLUPart what) {
  char* text = nullptr;
  if (curl_url_get(handle, what, &text, 0) != CURLUE_OK || !text) return "";
  std::string value = text;
  curl_free(text);
  return value;
}

bool hasPart(CURLU* handle, CURLUPart what) {
  char* text = nullptr;
  CURLUcode rc = curl_url_get(handle, what, &text, 0);
  curl_free(text);
  return rc == CURLUE_OK;
}

}  // namespace

bool parseUrl(const std::string& text, Url* url) {
  UrlHandle handle(curl_url());
  // Any scheme: a proxy's may be socks5h, and a client's words may name others.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return false;
  url->scheme = part(handle.get(), CURLUPART_SCHEME);
  for (char& c : url->scheme) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  url->credentials = hasPart(handle.get(), CURLUPART_USER) || hasPart(handle.get(), CURLUPART_PASSWORD) ||
                     hasPart(handle.get(), CURLUPART_OPTIONS);
  url->host = part(handle.get(), CURLUPART_HOST);
  url->port = part(handle.get(), CURLUPART_PORT);
  url->path = part(handle.get(), CURLUPART_PATH);
  // (push_back: GCC 12 warns of an overlap that is not there in an assignment of "/".)
  if (url->path.empty()) url->path.push_back('/');
  url->query = part(handle.get(), CURLUPART_QUERY);
  return !url->host.empty();
}

size_t afterScheme(const std::string& text) {
  size_t i = 0;
  if (text.empty() || !isalpha(static_cast<unsigned char>(text[0]))) return 0;
  while (i < text.size() && (isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' || text[i] == '-' ||
                             text[i] == '.'))
    ++i;
  return text.compare(i, 3, "://") == 0 ? i + 3 : 0;
}

std::string hostOf(const std::string& url) {
  Url parsed;
  if (!parseUrl(url, &parsed)) return "";
  std::string host = parsed.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

}  // namespace zevadaz
