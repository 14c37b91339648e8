// The program's one HTTPS client: the connectivity probe and the check's
// requests (the package download, download.h, shares its connection pool,
// so the download can reuse the probe's connection).
//
// All follow at most 10 redirects, honour the proxy environment, verify
// certificates, give up connecting after 30 s and a TLS handshake after 10 s,
// and give up on a server that sends nothing at all for 30 s.
#ifndef ZEVADAZ_HTTP_H
#define ZEVADAZ_HTTP_H

#include <curl/curl.h>
#include <stddef.h>

#include <functional>
#include <string>
#include <vector>

#include "error.h"
#include "system_proxy.h"

namespace zevadaz {

// Sends the requests that follow through `proxy`, the Mac's own proxy
// setting, as an HTTP proxy by CONNECT, but for those that goesDirect
// sends direct (judged by the host they start at; redirects go the same way).
void useSystemProxy(const SystemProxy& proxy);
// The proxy given to useSystemProxy.
const SystemProxy& systemProxyInUse();

// Which way a probe went, and what answered it.
struct ProbeReport {
  bool systemProxy = false;  // through the proxy given to useSystemProxy
  long connectStatus = 0;    // the proxy's answer to CONNECT, 0 when none
  long status = 0;           // the final response's status, 0 when none
  std::string finalUrl;      // the address the redirects ended at
  bool certificateRejected = false;  // a server's certificate could not be verified
  // The server asked for a client certificate, or ended the connection
  // once its TLS had answered (probeDirect).
  bool clientCertificateAsked = false;
};

// Sends a HEAD request; fails only when no response at all was obtained
// (giving up after 90 s in all). Tells how it went in *report when given.
// `fresh`: on a connection of its own, its name looked up again. Calls
// `tick`, when given, about every second meanwhile. `limitMs` (> 0): gives
// up sooner than that.
Error probe(const std::string& url, ProbeReport* report = nullptr, bool fresh = false,
            const std::function<void()>& tick = nullptr, long limitMs = 0);

// A HEAD of `url` on the network's own route: no proxy, a redirect taken
// as the answer it is, a demand for a client certificate too (or a
// connection ended once the server's TLS has answered). Fails only
// when nothing answered, in plain words; `limitMs` (> 0) as probe's.
Error probeDirect(const std::string& url, ProbeReport* report = nullptr, const std::function<void()>& tick = nullptr,
                  long limitMs = 0);

// A request that got no answer, in the check's plain words: `code`, whether
// the TLS handshake ran out of time, the proxy's CONNECT answer, the
// seconds it took and the address it ended at.
std::string plainWords(CURLcode code, bool handshakeExpired, long connectStatus, double seconds,
                       const std::string& lastUrl, const char* errorBuffer);

// One request of the check (--check), and how it was answered.
struct ServerCheck {
  enum class Ask {
    kHead,     // a HEAD: any answer counts
    kPackage,  // a HEAD, a GET of the first byte where HEAD is refused, and
               // the fallback address where there is no such file, as the
               // download would ask
    kBody,     // a GET whose body is kept (its first 64 KiB)
  };
  // Why a request got no answer, as far as it matters for what to do.
  enum class Unanswered { kOther, kNoSuchHost, kTimedOut, kNotHttps };
  Ask ask = Ask::kHead;
  std::string url;
  std::string fallback;  // kPackage: asked when `url` has no such file ("": none)
  Error error;           // no answer at all, in plain words ("the host X cannot be found")
  Unanswered why = Unanswered::kOther;  // with `error`
  ProbeReport report;    // the last request's answer, and which way it went
  std::string body;
  bool usedFallback = false;
  bool firstByte = false;  // the last request was a GET of the first byte (HEAD having been refused)
  std::string asked;     // the requests before the last, as "HEAD URL: HTTP 405, then "
  double seconds = 0;    // how long the last request took
};

// The longest the check's requests take, all of them, in seconds.
inline constexpr int kCheckLimitSeconds = 15;

// Sends every check at once, each on a connection of its own, by the
// probe's rules and bounds (redirects, proxies, the connection, TLS and
// stall limits), all within kCheckLimitSeconds; returns once all are
// answered or given up. Of a body it reads no more than it keeps: the
// first byte of a package, the first 64 KiB of kBody. Calls `tick` at
// least every tenth of a second meanwhile.
void checkServers(std::vector<ServerCheck>* checks, const std::function<void()>& tick);

}  // namespace zevadaz

#endif  // ZEVADAZ_HTTP_H
