// The program's own parts against the real macOS commands and the vendor's
// real package server, for tests/macos_smoke.sh on a Mac. Built with the
// shipped default settings (the vendor's addresses, the system's trust
// store), whatever the build's own settings are. Each command prints one
// line, "ok   ..." or "FAIL ...", and exits 0 only when it passed.
//
//   macos_smoke script-text         the administrator window's script, a line per -e
//   macos_smoke script OUT          compiles that script with osacompile into OUT
//   macos_smoke proxy               reads "scutil --proxy"
//   macos_smoke admin               reads "id -Gn": this account must be an administrator
//   macos_smoke package DIR         probes, downloads the package into DIR and checks its publisher
//   macos_smoke addresses           HEADs the configured package address and the vendor's other name
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "download.h"
#include "error.h"
#include "http.h"
#include "platform_darwin.h"
#include "process.h"
#include "root_script.h"
#include "settings.h"
#include "system_proxy.h"

using namespace zevadaz;

namespace {

// The arguments of "-e" in the administrator's install: the script's lines.
std::vector<std::string> scriptLines() {
  std::vector<std::string> args = approvedInstallArgs("", std::string(64, '0'), getpid());
  std::vector<std::string> lines;
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-e") lines.push_back(args[++i]);
  return lines;
}

int report(bool passed, const std::string& what) {
  printf("%s %s\n", passed ? "ok  " : "FAIL", what.c_str());
  return passed ? 0 : 1;
}

int compileScript(const std::string& out) {
  std::vector<std::string> args = {"-o", out};
  for (const std::string& line : scriptLines()) {
    args.push_back("-e");
    args.push_back(line);
  }
  Captured compiled = runCaptured("osacompile", args, ErrorStream::kCapture);
  if (compiled.error)
    return report(false, "the administrator window's script does not compile: " + compiled.error.message + "\n" +
                             compiled.output);
  return report(true, "the administrator window's script compiles");
}

int readProxy() {
  Captured settings = runCaptured("scutil", {"--proxy"}, ErrorStream::kDiscard, 10000);
  if (settings.error || settings.timedOut)
    return report(false, "scutil --proxy: " + (settings.timedOut ? "no answer" : settings.error.message));
  std::optional<ProxySettings> parsed = parseProxySettings(settings.output);
  if (!parsed) return report(false, "scutil --proxy printed no dictionary:\n" + settings.output);
  SystemProxy proxy = systemProxyFrom(*parsed);
  std::string found = "direct";
  if (proxy.kind == SystemProxy::Kind::kExplicit) found = "through " + proxyAddress(proxy);
  if (proxy.kind == SystemProxy::Kind::kScript) found = "direct (a proxy script: " + proxy.script + ")";
  return report(true, "scutil --proxy is read: " + std::to_string(parsed->values.size()) + " settings, " +
                          std::to_string(parsed->lists.size()) + " lists; the requests go " + found);
}

int readGroups() {
  Captured groups = runCaptured("id", {"-Gn"}, ErrorStream::kDiscard, 10000);
  if (groups.error || groups.timedOut) return report(false, "id -Gn: " + groups.error.message);
  bool admin = namesAdminGroup(groups.output) && isAdministrator();
  return report(admin, std::string("id -Gn is read: this account is ") + (admin ? "" : "not ") +
                           "an administrator (" + groups.output.substr(0, groups.output.find('\n')) + ")");
}

int fetchPackage(const std::string& dir) {
  if (Error err = probe(packageServerURL)) return report(false, std::string(packageServerURL) + ": " + err.message);
  std::string package = dir + "/tailscale.pkg";
  Error err = download(latestPackageURL, package, fallbackPackageURL);
  if (err) {
    printf("\n");
    return report(false, std::string("downloading ") + latestPackageURL + ": " + err.message);
  }
  if (Error check = checkPackagePublisher(package, packageTeamID))
    return report(false, "the vendor's package is refused: " + check.message);
  return report(true, std::string("the vendor's package (") + latestPackageURL + ") is signed by team " +
                          packageTeamID + ", as spctl says");
}

int headAddresses() {
  // The name the program asks for first, and the one it falls back to (the
  // one the vendor's download links are often quoted with).
  std::string configured = latestPackageURL;
  std::string other = fallbackPackageURL;
  int failed = 0;
  for (const std::string& url : {configured, other}) {
    if (url.empty()) continue;
    ProbeReport how;
    Error err = probe(url, &how);
    bool passed = !err && how.status == 200;
    std::string answer = err ? err.message : "HTTP " + std::to_string(how.status) + " at " + how.finalUrl;
    std::string what = url + " \u2192 " + answer;
    if (url == configured) {
      failed = report(passed, "the configured package address: " + what);
    } else {
      printf("info the fallback package address: %s\n", what.c_str());
    }
  }
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "script-text" && argc == 2) {
    for (const std::string& line : scriptLines()) printf("%s\n", line.c_str());
    return 0;
  }
  if (command == "script" && argc == 3) return compileScript(argv[2]);
  if (command == "proxy" && argc == 2) return readProxy();
  if (command == "admin" && argc == 2) return readGroups();
  if (command == "package" && argc == 3) return fetchPackage(argv[2]);
  if (command == "addresses" && argc == 2) return headAddresses();
  fprintf(stderr, "usage: %s script-text | script OUT | proxy | admin | package DIR | addresses\n", argv[0]);
  return 2;
}
