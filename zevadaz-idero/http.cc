#include "http.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "console.h"
#include "descriptor.h"
#include "protocols.h"
#include "settings.h"

namespace zevadaz {

namespace {

constexpr long kMaxRedirects = 10;
constexpr long kConnectTimeoutSeconds = 30;
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
constexpr long kStallSeconds = 30;
// A server that trickles its answer never stalls; the probe still ends.
constexpr long kProbeLimitSeconds = 90;
constexpr long kBufferSize = 32768;

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;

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
  const char* noProxy = getenv("no_proxy");
  if (!noProxy) noProxy = getenv("NO_PROXY");
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
  if (goesDirect(proxy, hostOf(url), noProxy ? noProxy : "")) {
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    return false;
  }
  std::string address = "http://" + proxyAddress(proxy);
  curl_easy_setopt(handle, CURLOPT_PROXY, address.c_str());  // libcurl keeps a copy
  curl_easy_setopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  curl_easy_setopt(handle, CURLOPT_HTTPPROXYTUNNEL, 1L);
  return true;
}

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
};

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

// A new request with the settings common to all of them; none when the
// library cannot keep them. *viaProxy tells whether it goes through the system's proxy.
Easy prepare(const std::string& url, const char* protocols, HandshakeWatch* watch, char* errorBuffer,
             bool* viaProxy = nullptr) {
  Easy easy(curl_easy_init());
  CURL* handle = easy.get();
  if (!handle) return easy;
  if (CURLSH* pool = connectionPool()) curl_easy_setopt(handle, CURLOPT_SHARE, pool);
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
  if (caBundle[0] != '\0') {
    // Test builds trust their own CA only.
    curl_easy_setopt(handle, CURLOPT_CAINFO, caBundle);
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  }
  return easy;
}

Error transferError(CURLcode code, const char* errorBuffer, const HandshakeWatch& watch) {
  if (watch.expired) return Error::fail("TLS handshake timed out after 10 seconds");
  if (errorBuffer[0] != '\0') return Error::fail(errorBuffer);
  return Error::fail(curl_easy_strerror(code));
}

struct Download {
  CURL* handle = nullptr;
  const std::string* dest = nullptr;
  Descriptor file;
  long long total = 0;
  long refusedStatus = 0;  // final status other than 200, seen with a body
  Error fileError;
};

Error openDest(Download* d) {
  d->file.reset(open(d->dest->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!d->file.valid()) return Error::fail(strerror(errno));
  return Error::none();
}

size_t onBody(char* data, size_t size, size_t count, void* clientp) {
  auto* d = static_cast<Download*>(clientp);
  size_t length = size * count;
  if (!d->file.valid()) {
    // libcurl hands over only the final response's body: check its status
    // before the file is touched.
    long status = 0;
    curl_easy_getinfo(d->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
      d->refusedStatus = status;
      return 0;
    }
    if ((d->fileError = openDest(d))) return 0;
  }
  size_t written = 0;
  while (written < length) {
    ssize_t n = write(d->file.get(), data + written, length - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A short count makes libcurl stop the transfer.
      d->fileError = Error::fail(strerror(errno));
      return written;
    }
    written += static_cast<size_t>(n);
  }
  d->total += static_cast<long long>(length);
  // Once per chunk, so without allocating: a line on the stack, written and flushed.
  char line[96];
  fwrite(line, 1, formatProgress(line, sizeof line, d->total), stdout);
  fflush(stdout);
  return length;
}

std::string httpStatusText(long status) { return "HTTP " + std::to_string(status); }

}  // namespace

size_t formatProgress(char* out, size_t size, long long total) {
  // The same text as printf's "%.1f" of total / 2^20 (exact, so rounding
  // ties go to the even tenth), without floating point: it runs per chunk.
  constexpr long long kMiB = 1 << 20;
  long long tenths = total / kMiB * 10;
  long long rest = total % kMiB * 10;
  tenths += rest / kMiB;
  rest %= kMiB;
  if (rest > kMiB / 2 || (rest == kMiB / 2 && tenths % 2 == 1)) ++tenths;
  int n = snprintf(out, size, "\r    %s%lld.%lld MB%s downloaded", colorCyan, tenths / 10, tenths % 10, colorReset);
  return n < 0 ? 0 : std::min(static_cast<size_t>(n), size - 1);
}

void useSystemProxy(const SystemProxy& proxy) { systemProxy() = proxy; }

Error probe(const std::string& url, ProbeRoute* route) {
  char errorBuffer[CURL_ERROR_SIZE];
  HandshakeWatch watch;
  ProbeRoute way;
  Easy easy = prepare(url, "http,https", &watch, errorBuffer, &way.systemProxy);
  CURL* handle = easy.get();
  if (!handle) return Error::fail("could not start the HTTPS client");
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, kProbeLimitSeconds);
  CURLcode code = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &way.connectStatus);
  if (route) *route = way;
  if (code != CURLE_OK) return transferError(code, errorBuffer, watch);
  return Error::none();
}

Error download(const std::string& url, const std::string& dest) {
  char errorBuffer[CURL_ERROR_SIZE];
  HandshakeWatch watch;
  // The package is installed as administrator: it may come from https only.
  Easy easy = prepare(url, "https", &watch, errorBuffer);
  CURL* handle = easy.get();
  if (!handle) return Error::fail("could not start the HTTPS client");
  Download d;
  d.handle = handle;
  d.dest = &dest;
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &d);
  CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    if (d.fileError) return d.fileError;
    if (d.refusedStatus != 0) return Error::fail(httpStatusText(d.refusedStatus));
    if (code == CURLE_UNSUPPORTED_PROTOCOL)
      return Error::fail("refused a redirect to an address that is not https");
    return transferError(code, errorBuffer, watch);
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return Error::fail(httpStatusText(status));
  // An empty body never reached onBody.
  if (!d.file.valid()) {
    if (Error err = openDest(&d)) return err;
  }
  writef("\n");
  return Error::none();
}

}  // namespace zevadaz
