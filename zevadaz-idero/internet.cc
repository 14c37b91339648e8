/*
 * Settles which proxy the run's requests use, probes the package server, and turns a failure into
 * advice on screen with the details in the record. checkInternet goes first: through useMacProxy
 * it hands the Mac's settings to the HTTP client, and later requests rely on that shared setting.
 * checkInternetAgain repeats the probe without reading the settings anew, and puts a failure down
 * to the network joined in between. An Error that tests true means no response came at all, so
 * even an HTTP 500 counts as a working connection.
 */
#include "internet.h"

#include <stdlib.h>

#include <string>

#include "console.h"
#include "platform_darwin.h"
#include "record.h"
#include "settings.h"
#include "url.h"
#include "wait_shown.h"

namespace zevadaz {

namespace {

// The order of the branches is the precedence: an environment proxy is recorded even when the Mac
// has an explicit one too.
void recordProxy(const SystemProxy& proxy) {
  std::string name = environmentProxyName();
  if (!name.empty()) {
    const char* value = getenv(name.c_str());
    recordf("proxy: from the environment, %s=%s", name.c_str(), redactedUrl(value ? value : "").c_str());
  } else if (proxy.kind == SystemProxy::Kind::kExplicit) {
    recordf("proxy: from this Mac's network settings, %s (by CONNECT)", proxyAddress(proxy).c_str());
  } else if (proxy.kind == SystemProxy::Kind::kScript) {
    recordf("proxy: this Mac's network settings use a proxy configuration script (%s), which is not run: direct",
            redactedUrl(proxy.script).c_str());
  } else {
    recordf("proxy: none, direct");
  }
}

// What the Mac's proxy settings had to do with a failed request.
void explainProxy(const SystemProxy& proxy, const ProbeReport& report) {
  // Goes by the way the request took, not by the settings alone: an explicit proxy that this
  // request did not use gets no hint.
  if (report.systemProxy) {
    std::string host = proxyHostText(proxy);
    if (report.connectStatus == 407)
      hintf("  The proxy in this Mac's network settings, %s:%d, asks for a name and password: set "
            "HTTPS_PROXY=http://NAME:PASSWORD@%s:%d and run this again.",
            host.c_str(), proxy.port, host.c_str(), proxy.port);
    else
      hintf("  The request went through the proxy in this Mac's network settings, %s:%d.", host.c_str(), proxy.port);
  } else if (proxy.kind == SystemProxy::Kind::kScript) {
    hintf("  This Mac's network settings use a proxy configuration script (%s), which this program cannot run: "
          "set HTTPS_PROXY to your proxy, e.g. HTTPS_PROXY=http://proxy.example.com:8080, and run this again.",
          proxy.script.c_str());
  }
}

// One probe, in the record: its answer, where it ended, how long it took.
void recordProbe(const Error& probed, const ProbeReport& report, double seconds, const char* what = "probe") {
  // A CONNECT status of 0 means no proxy answered one, and the clause is left out. Otherwise the
  // line reads like "probe: HEAD URL, CONNECT answered 200: HTTP 200, at URL in 0.412 s".
  std::string tunnel = report.connectStatus != 0 ? ", CONNECT answered " + std::to_string(report.connectStatus) : "";
  std::string answer = probed ? probed.message : "HTTP " + std::to_string(report.status);
  recordf("%s: HEAD %s%s: %s, at %s in %.3f s", what, redactedUrl(packageServerURL).c_str(), tunnel.c_str(),
          answer.c_str(), report.finalUrl.empty() ? "-" : redactedUrl(report.finalUrl).c_str(), seconds);
}

}  // namespace

SystemProxy useMacProxy() {
  SystemProxy proxy = findSystemProxy();
  recordProxy(proxy);
  useSystemProxy(proxy);
  return proxy;
}

void explainFailedProbe(const SystemProxy& proxy, const ProbeReport& report) {
  // A network that wants its terms accepted answers for every server itself.
  if (report.certificateRejected)
    plainf("  If this Wi-Fi asks you to sign in or accept its terms (a hotel or guest network), open any web page "
           "in your browser first, then run this again.");
  explainProxy(proxy, report);
}

bool checkInternet() {
  infof("Checking internet connection...");
  // Has to come before the probe, which would otherwise go out without the Mac's proxy.
  SystemProxy proxy = useMacProxy();
  ProbeReport report;
  Stopwatch probeTime;
  Error probed = probe(packageServerURL, &report);
  recordProbe(probed, report, probeTime.seconds());
  if (probed) {
    errorf("No internet connection. Please check your network and try again.");
    explainFailedProbe(proxy, report);
    return false;
  }
  okf("Internet connection OK.");
  writef("\n");
  return true;
}

bool checkInternetAgain() {
  ProbeReport report;
  Stopwatch probeTime;
  WaitShown wait("Checking that the internet still answers");
  // Asks for a fresh connection: one kept from before the sign-in could still work and hide a name
  // lookup that now fails.
  Error probed = probe(packageServerURL, &report, true, [&wait] { wait.tick(); });
  wait.end();
  recordProbe(probed, report, probeTime.seconds(), "probe once signed in");
  if (!probed) return true;
  // A proxy that refuses is the proxy's doing, not the network's names.
  if (report.connectStatus >= 400) {
    // A CONNECT answer of 403 or 502 ends here; 0 (no answer) or 200 (tunnel opened) falls through
    // to the DNS advice below.
    errorf("Since this Mac joined the %s network, the proxy %s refuses to reach the internet (HTTP %ld).", networkName,
           proxyUsed(systemProxyInUse(), report.systemProxy).c_str(), report.connectStatus);
    plainf("  Ask your IT team to let this Mac through the proxy while it is on the %s network.", networkName);
    plainf("  To get the internet back now: switch the %s network off in the Tailscale menu, or run tailscale down.",
           networkName);
    return false;
  }
  errorf("Since this Mac joined the %s network, the internet does not answer.", networkName);
  plainf("  Most likely the network's name settings (DNS) do not work here.");
  plainf("  To get the internet back now: switch the %s network off in the Tailscale menu, or run tailscale down.",
         networkName);
  plainf("  Ask your IT team to look at the %s network's DNS settings.", networkName);
  return false;
}

// The result is text for messages: when no host can be read from the environment's value, or none
// is set, the literal HOST:PORT stands in.
std::string proxyUsed(const SystemProxy& proxy, bool viaSystem) {
  if (viaSystem) return proxyAddress(proxy);
  std::string name = environmentProxyName();
  const char* value = name.empty() ? nullptr : getenv(name.c_str());
  std::string text = value ? value : "";
  // libcurl takes a proxy without a scheme for http://, on port 1080.
  if (afterScheme(text) == 0) text = "http://" + text;
  Url url;
  if (!parseUrl(text, &url) || url.host.empty()) return "HOST:PORT";
  return flattened(url.host) + ":" + (url.port.empty() ? "1080" : flattened(url.port));
}

}  // namespace zevadaz
