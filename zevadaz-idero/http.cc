#include "http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "http_request.h"
#include "protocols.h"
#include "record.h"
#include "settings.h"
#include "url.h"

namespace zevadaz {

namespace {

constexpr long kMaxRedirects = 10;
constexpr long kConnectTimeoutSeconds = 30;
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
constexpr long kStallSeconds = 30;
// A server that trickles its answer never stalls; the probe still ends.
constexpr long kProbeLimitSeconds = 90;

struct ShareCleanup {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};

// Connections outlive the request that opened them, so the download can
// reuse the probe's. Each request has its own easy handle, closed when it
// ends: an easy handle keeps descriptors of its own (not close-on-exec)
// that no child may inherit.
CURLSH* connectionPool() {
  static std::unique_ptr<CURLSH, ShareCleanup> share([] {
    CURLSH* s = curl_share_init();
    if (s) curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    return s;
  }());
  return share.get();
}

// The port the tests' servers were built to be at (the package server's),
// and where they are now: testPortVariable's port, or the same.
struct TestPorts {
  std::string host;  // the package server's
  long built = 0, now = 0;
};
TestPorts testPorts() {
  TestPorts ports;
  Url url;
  if (!parseUrl(packageServerURL, &url) || url.port.empty()) return ports;
  ports.host = url.host;
  ports.built = ports.now = strtol(url.port.c_str(), nullptr, 10);
  const char* moved = testPortVariable[0] != '\0' ? getenv(testPortVariable) : nullptr;
  char* end = nullptr;
  long port = moved ? strtol(moved, &end, 10) : 0;
  if (moved && *moved && *end == '\0' && port > 0 && port < 65535) ports.now = port;
  return ports;
}

// A test build's names for its own server (testConnectTo), with its ports
// moved where the tests chose (testPortVariable), made once: libcurl reads
// the list at each request. Null when there is nothing to lead elsewhere.
curl_slist* testConnections() {
  static std::unique_ptr<curl_slist, void (*)(curl_slist*)> list(
      [] {
        curl_slist* entries = nullptr;
        auto add = [&entries](const std::string& entry) {
          if (curl_slist* grown = curl_slist_append(entries, entry.c_str())) entries = grown;
        };
        TestPorts ports = testPorts();
        // "HOST:PORT:SERVER:TO", TO moved as the servers were.
        auto moved = [&ports](std::string entry) {
          size_t colon = entry.rfind(':');
          if (colon == std::string::npos || ports.now == ports.built) return entry;
          long to = strtol(entry.c_str() + colon + 1, nullptr, 10);
          if (to < ports.built || to > ports.built + 1) return entry;
          return entry.substr(0, colon + 1) + std::to_string(to - ports.built + ports.now);
        };
        std::string all = testConnectTo;
        for (size_t start = 0; start < all.size();) {
          size_t end = all.find(',', start);
          if (end == std::string::npos) end = all.size();
          add(moved(all.substr(start, end - start)));
          start = end + 1;
        }
        // And the package server's own address, and the port after it.
        if (ports.now != ports.built)
          for (long port : {ports.built, ports.built + 1})
            add(ports.host + ":" + std::to_string(port) + ":" + moved(ports.host + ":" + std::to_string(port)));
        return entries;
      }(),
      curl_slist_free_all);
  return list.get();
}

SystemProxy& systemProxy() {
  static SystemProxy proxy;
  return proxy;
}

// Applies the system's proxy to a request that starts at `url`; whether it
// goes through it. libcurl's own NO_PROXY handling (which would judge each
// redirect apart) is replaced by goesDirect's.
bool routeThroughSystemProxy(CURL* handle, const std::string& url) {
  const SystemProxy& proxy = systemProxy();
  if (proxy.kind != SystemProxy::Kind::kExplicit) return false;
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
  if (goesDirect(proxy, hostOf(url), environmentNoProxy())) {
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    return false;
  }
  std::string address = "http://" + proxyAddress(proxy);
  curl_easy_setopt(handle, CURLOPT_PROXY, address.c_str());  // libcurl keeps a copy
  curl_easy_setopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  curl_easy_setopt(handle, CURLOPT_HTTPPROXYTUNNEL, 1L);
  return true;
}

int onSocketOpen(void* clientp, curl_socket_t fd, curlsocktype purpose) {
  // The connection stays open between requests; no child may inherit it.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  auto* watch = static_cast<HandshakeWatch*>(clientp);
  if (purpose == CURLSOCKTYPE_IPCXN) {
    watch->socket = fd;
    watch->connected = false;
    curl_easy_getinfo(watch->handle, CURLINFO_PRETRANSFER_TIME_T, &watch->pretransferAtOpen);
  }
  return CURL_SOCKOPT_OK;
}

int onProgress(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* watch = static_cast<HandshakeWatch*>(clientp);
  if (watch->tick) (*watch->tick)();
  if (watch->socket == CURL_SOCKET_BAD) return 0;
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(watch->handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  if (pretransfer != watch->pretransferAtOpen) {
    watch->socket = CURL_SOCKET_BAD;
    return 0;
  }
  struct sockaddr_storage peer;
  socklen_t len = sizeof peer;
  if (getpeername(watch->socket, reinterpret_cast<struct sockaddr*>(&peer), &len) != 0) return 0;
  auto now = std::chrono::steady_clock::now();
  if (!watch->connected) {
    watch->connected = true;
    watch->connectedAt = now;
    return 0;
  }
  if (now - watch->connectedAt < kHandshakeTimeout) return 0;
  watch->expired = true;
  return 1;
}

}  // namespace

// A new request with the settings common to all of them; none when the
// library cannot keep them. *viaProxy tells whether it goes through the system's proxy.
// `pooled`: its connection may serve the next request.
Easy prepare(const std::string& url, const char* protocols, HandshakeWatch* watch, char* errorBuffer,
             bool* viaProxy, bool pooled) {
  Easy easy(curl_easy_init());
  CURL* handle = easy.get();
  if (!handle) return easy;
  if (CURLSH* pool = pooled ? connectionPool() : nullptr) curl_easy_setopt(handle, CURLOPT_SHARE, pool);
  watch->handle = handle;
  errorBuffer[0] = '\0';
  static const std::string userAgent = std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent.c_str());
  if (!restrictProtocols(handle, protocols)) return Easy();
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, onSocketOpen);
  curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, watch);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, watch);
  bool proxied = routeThroughSystemProxy(handle, url);
  if (viaProxy) *viaProxy = proxied;
  if (curl_slist* connections = testConnections()) curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connections);
  if (caBundle[0] != '\0') {
    // Test builds trust their own CA only.
    curl_easy_setopt(handle, CURLOPT_CAINFO, caBundle);
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  }
  return easy;
}

// The address a request's redirects ended at.
std::string effectiveUrl(CURL* handle, const std::string& url) {
  char* last = nullptr;
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &last);
  return last ? last : url;
}

// What answered a finished request that started at `url`, and with what
// code it ended (which way it went is set by prepare).
void readAnswer(CURL* handle, const std::string& url, CURLcode code, ProbeReport* report) {
  curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &report->connectStatus);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &report->status);
  report->finalUrl = effectiveUrl(handle, url);
  report->certificateRejected = code == CURLE_PEER_FAILED_VERIFICATION;
}

Error transferError(CURLcode code, const char* errorBuffer, const HandshakeWatch& watch) {
  if (watch.expired) return Error::fail("TLS handshake timed out after 10 seconds");
  if (errorBuffer[0] != '\0') return Error::fail(errorBuffer);
  return Error::fail(curl_easy_strerror(code));
}

namespace {

// The check's requests, sent at once on a multi handle of their own.
struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// How much of a body the check keeps: a key document is a few hundred bytes.
constexpr size_t kCheckBodyLimit = 65536;

// One check's request in flight. Its address stays put while libcurl holds it.
struct Asking {
  ServerCheck* check = nullptr;
  Easy easy;
  HandshakeWatch watch;
  char errorBuffer[CURL_ERROR_SIZE];
  std::string url;
  bool byteOfBody = false;  // a GET of the first byte, HEAD having been refused
  bool fallbackAsked = false;
  bool done = false;
  bool cutShort = false;  // its body was read as far as needed, and no further
  Stopwatch since;
  std::chrono::steady_clock::time_point deadline;  // of the whole check
};

// Keeps the first 64 KiB of a body, and reads no more.
size_t keepBody(char* data, size_t size, size_t count, void* clientp) {
  auto* a = static_cast<Asking*>(clientp);
  std::string& body = a->check->body;
  size_t length = size * count;
  size_t kept = std::min(length, kCheckBodyLimit - std::min(kCheckBodyLimit, body.size()));
  body.append(data, kept);
  if (body.size() < kCheckBodyLimit) return length;
  a->cutShort = true;
  return 0;
}

// A package's first byte is enough, whatever the server sends after it
// (one that ignores the range sends the whole package).
size_t dropBody(char*, size_t, size_t, void* clientp) {
  static_cast<Asking*>(clientp)->cutShort = true;
  return 0;
}

// Starts `a`'s request to `url` on `multi`; false when the library cannot.
bool ask(CURLM* multi, Asking* a, const std::string& url) {
  a->url = url;
  a->watch = HandshakeWatch();
  a->check->body.clear();
  // Each on its own connection: a pooled one would carry one check's
  // answer over to the next's.
  // The package is asked for as the download asks: from https only.
  const char* protocols = a->check->ask == ServerCheck::Ask::kPackage ? "https" : "http,https";
  a->easy = prepare(url, protocols, &a->watch, a->errorBuffer, &a->check->report.systemProxy, false);
  CURL* handle = a->easy.get();
  if (!handle) return false;
  // Whatever is left of the whole check's time, however many requests it takes.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(a->deadline - std::chrono::steady_clock::now());
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(std::clamp<long long>(left.count(), 1, kProbeLimitSeconds * 1000)));
  curl_easy_setopt(handle, CURLOPT_PRIVATE, a);
  a->cutShort = false;
  if (a->check->ask == ServerCheck::Ask::kBody) {
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, keepBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, a);
  } else if (a->byteOfBody) {
    curl_easy_setopt(handle, CURLOPT_RANGE, "0-0");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, dropBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, a);
  } else {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  }
  return curl_multi_add_handle(multi, handle) == CURLM_OK;
}

}  // namespace

std::string plainWords(CURLcode code, bool handshakeExpired, long connectStatus, double seconds,
                       const std::string& lastUrl, const char* errorBuffer) {
  if (handshakeExpired) return "the TLS handshake timed out after 10 seconds";
  if (connectStatus == 407) return "the proxy asks for a name and password";
  if (connectStatus >= 400) return "the proxy refused with HTTP " + std::to_string(connectStatus);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "the host " + hostOf(lastUrl) + " cannot be found";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "the proxy cannot be found";
    case CURLE_OPERATION_TIMEDOUT:
      return "the connection timed out after " + std::to_string(std::lround(seconds)) + " s";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "its certificate cannot be verified";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "it redirects to an address that is not https";
    case CURLE_COULDNT_CONNECT:
      return "no connection could be made to it";
    default:
      break;
  }
  return flattened(errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code));
}

namespace {

// What the check says of a request that got no answer, in plain words.
std::string unanswered(CURLcode code, const Asking& a, long connectStatus, const std::string& lastUrl) {
  return plainWords(code, a.watch.expired, connectStatus, a.since.seconds(), lastUrl, a.errorBuffer);
}

// A request of `a`'s has ended with `code`: its answer taken, or the next
// request asked. True when the check is over.
bool answered(CURLM* multi, Asking* a, CURLcode code) {
  CURL* handle = a->easy.get();
  ServerCheck* check = a->check;
  ProbeReport& report = check->report;
  // A body read as far as it was needed is an answer.
  if (code == CURLE_WRITE_ERROR && a->cutShort) code = CURLE_OK;
  readAnswer(handle, a->url, code, &report);
  check->seconds = a->since.seconds();
  check->firstByte = a->byteOfBody;
  check->error = code == CURLE_OK ? Error::none() : Error::fail(unanswered(code, *a, report.connectStatus, report.finalUrl));
  check->why = code == CURLE_OK                            ? ServerCheck::Unanswered::kOther
               : code == CURLE_COULDNT_RESOLVE_HOST        ? ServerCheck::Unanswered::kNoSuchHost
               : code == CURLE_OPERATION_TIMEDOUT || a->watch.expired ? ServerCheck::Unanswered::kTimedOut
               : code == CURLE_UNSUPPORTED_PROTOCOL        ? ServerCheck::Unanswered::kNotHttps
                                                           : ServerCheck::Unanswered::kOther;
  curl_multi_remove_handle(multi, handle);
  a->done = true;
  if (check->ask != ServerCheck::Ask::kPackage || check->error) return true;
  // As the download asks: a server that does not give the file to HEAD is
  // asked for the first byte, and one that has no such file, the fallback
  // address. The download takes only a 200 (redirects followed).
  std::string next;
  bool absent = report.status == 403 || report.status == 404 || report.status == 410;
  if (report.status != 200 && !a->byteOfBody) {
    a->byteOfBody = true;
    next = a->url;
  } else if (absent && !a->fallbackAsked && !check->fallback.empty()) {
    a->fallbackAsked = check->usedFallback = true;
    a->byteOfBody = false;
    next = check->fallback;
  } else {
    return true;
  }
  check->asked += std::string(check->firstByte ? "GET " : "HEAD ") + redactedUrl(a->url) +
                  (check->firstByte ? " (its first byte)" : "") + ": HTTP " + std::to_string(report.status) + ", then ";
  a->done = false;
  if (ask(multi, a, next)) return false;
  a->done = true;
  check->error = Error::fail("could not start the HTTPS client");
  return true;
}

}  // namespace

void useSystemProxy(const SystemProxy& proxy) { systemProxy() = proxy; }

const SystemProxy& systemProxyInUse() { return systemProxy(); }

namespace {

// A probe's HEAD of `url`, as prepare makes it, given up after
// kProbeLimitSeconds or `limitMs` (> 0), whichever comes first.
Easy prepareHead(const std::string& url, HandshakeWatch* watch, char* errorBuffer, bool* viaProxy, bool pooled,
                 long limitMs) {
  Easy easy = prepare(url, "http,https", watch, errorBuffer, viaProxy, pooled);
  CURL* handle = easy.get();
  if (!handle) return easy;
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, kProbeLimitSeconds);
  if (limitMs > 0 && limitMs < kProbeLimitSeconds * 1000L) curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, limitMs);
  return easy;
}

}  // namespace

Error probe(const std::string& url, ProbeReport* report, bool fresh, const std::function<void()>& tick,
            long limitMs) {
  char errorBuffer[CURL_ERROR_SIZE];
  HandshakeWatch watch;
  if (tick) watch.tick = &tick;
  ProbeReport how;
  Easy easy = prepareHead(url, &watch, errorBuffer, &how.systemProxy, !fresh, limitMs);
  CURL* handle = easy.get();
  if (!handle) return Error::fail("could not start the HTTPS client");
  CURLcode code = curl_easy_perform(handle);
  readAnswer(handle, url, code, &how);
  if (report) *report = how;
  if (code != CURLE_OK) return transferError(code, errorBuffer, watch);
  return Error::none();
}

namespace {

// The status of an answer's status line ("HTTP/1.1 200 OK"), once it has
// come: the transfer ends there, since the server has answered.
size_t onStatusLine(char* data, size_t size, size_t count, void* status) {
  std::string line(data, size * count);
  size_t space = line.find(' ');
  long* seen = static_cast<long*>(status);
  if (line.rfind("HTTP/", 0) != 0 || space == std::string::npos) return size * count;
  *seen = strtol(line.c_str() + space + 1, nullptr, 10);
  return *seen > 0 ? 0 : size * count;
}

}  // namespace

Error probeDirect(const std::string& url, ProbeReport* report, const std::function<void()>& tick, long limitMs) {
  char errorBuffer[CURL_ERROR_SIZE];
  HandshakeWatch watch;
  if (tick) watch.tick = &tick;
  ProbeReport how;
  Easy easy = prepareHead(url, &watch, errorBuffer, &how.systemProxy, false, limitMs);
  CURL* handle = easy.get();
  if (!handle) return Error::fail("could not start the HTTPS client");
  // Its own route: no proxy of the Mac's or of the environment, and a
  // redirect is an answer, wherever it points.
  how.systemProxy = false;
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // Its status line is the answer: the rest may trickle, or never come.
  long statusLine = 0;
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onStatusLine);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &statusLine);
  Stopwatch took;
  CURLcode code = curl_easy_perform(handle);
  readAnswer(handle, url, code, &how);
  if (statusLine > 0) {
    how.status = statusLine;
    code = CURLE_OK;
  }
  // libcurl says so itself (from 7.77); over TLS 1.3 the server's refusal
  // comes once the handshake is done, as a failed read or write, or as a
  // connection ended without a word: its certificate was verified all the
  // same, so the server is there.
  curl_off_t tlsDone = 0;
  curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &tlsDone);
  how.clientCertificateAsked =
      code == CURLE_SSL_CLIENTCERT ||
      (tlsDone > 0 && (code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING));
  if (report) *report = how;
  // A server that asks for a client certificate has answered.
  if (code == CURLE_OK || how.clientCertificateAsked) return Error::none();
  return Error::fail(plainWords(code, watch.expired, 0, took.seconds(), how.finalUrl, errorBuffer));
}

void checkServers(std::vector<ServerCheck>* checks, const std::function<void()>& tick) {
  std::unique_ptr<CURLM, MultiCleanup> multi(curl_multi_init());
  std::vector<std::unique_ptr<Asking>> asking;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kCheckLimitSeconds);
  int left = 0;
  for (ServerCheck& check : *checks) {
    auto a = std::make_unique<Asking>();
    a->check = &check;
    a->deadline = deadline;
    if (!multi || !ask(multi.get(), a.get(), check.url)) {
      check.error = Error::fail("could not start the HTTPS client");
      continue;
    }
    ++left;
    asking.push_back(std::move(a));
  }
  while (left > 0) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      Asking* a = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&a));
      CURLcode code = message->data.result;
      // `message` is gone once the handle is removed.
      if (a && answered(multi.get(), a, code)) --left;
    }
    if (left == 0) break;
    // Each request's own limit ends it by then; this is only the last word.
    if (std::chrono::steady_clock::now() > deadline + std::chrono::seconds(1)) break;
    // Woken by any socket, or at least every tenth of a second for the tick.
    if (curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr) != CURLM_OK) break;
    tick();
  }
  // What is still asking (the multi handle failed) counts as unanswered.
  for (auto& a : asking) {
    if (a->done) continue;
    curl_multi_remove_handle(multi.get(), a->easy.get());
    bool late = std::chrono::steady_clock::now() > deadline;
    a->check->error = Error::fail(late ? "no answer within " + std::to_string(kCheckLimitSeconds) + " s"
                                       : std::string("the HTTPS client failed"));
    if (late) a->check->why = ServerCheck::Unanswered::kTimedOut;
  }
}

}  // namespace zevadaz

