// What the program's HTTPS requests share, for the units that make them
// (http.cc, download.cc): a request prepared with the common settings, the
// TLS handshake's own limit, and how a finished request is read.
#ifndef ZEVADAZ_HTTP_REQUEST_H
#define ZEVADAZ_HTTP_REQUEST_H

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "error.h"
#include "http.h"

namespace zevadaz {

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;

// libcurl's connect timeout covers TCP and TLS together, so the handshake
// gets its own limit here: the clock starts when the newest socket's TCP
// connection is up (getpeername stops failing) and stops when the pre-transfer
// time moves, which libcurl records once the handshake is over.
struct HandshakeWatch {
  CURL* handle = nullptr;
  curl_socket_t socket = CURL_SOCKET_BAD;
  curl_off_t pretransferAtOpen = 0;
  bool connected = false;
  std::chrono::steady_clock::time_point connectedAt;
  bool expired = false;
  const std::function<void()>* tick = nullptr;  // called at each of libcurl's progress calls
};


// A new request with the settings common to all of them (redirects, the
// proxies, the limits, the test build's CA and names); none when the
// library cannot keep them. *viaProxy tells whether it goes through the
// system's proxy. `pooled`: its connection may serve the next request.
Easy prepare(const std::string& url, const char* protocols, HandshakeWatch* watch, char* errorBuffer,
             bool* viaProxy = nullptr, bool pooled = true);

// The address a request's redirects ended at.
std::string effectiveUrl(CURL* handle, const std::string& url);

// What answered a finished request that started at `url`, and with what
// code it ended (which way it went is set by prepare).
void readAnswer(CURL* handle, const std::string& url, CURLcode code, ProbeReport* report);

// A failed transfer's error, in libcurl's words (or the handshake's limit).
Error transferError(CURLcode code, const char* errorBuffer, const HandshakeWatch& watch);

}  // namespace zevadaz

#endif  // ZEVADAZ_HTTP_REQUEST_H
