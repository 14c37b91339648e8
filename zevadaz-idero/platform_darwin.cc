#include "platform_darwin.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>  // mkdtemp: macOS declares it here, POSIX in <stdlib.h>

#include <cctype>
#include <string>
#include <vector>

#include "console.h"
#include "http.h"
#include "process.h"
#include "settings.h"

namespace zevadaz {

namespace {

// The system's temporary directory, as macOS and POSIX name it.
std::string tempDir() {
  const char* dir = getenv("TMPDIR");
  std::string path = (dir && *dir) ? dir : "/tmp";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Creates a new rwx------ directory named "tailscale" and a random suffix.
PathResult makeDownloadDir() {
  std::string pattern = tempDir() + "/tailscaleXXXXXX";
  if (!mkdtemp(pattern.data())) return {"", Error::fail(strerror(errno))};
  return {pattern, Error::none()};
}

PathResult installManually() {
  writef("\n  %sPlease install Tailscale manually:%s\n", colorCyan, colorReset);
  writef("  \u2192 %s\n", manualDownloadURL);
  writef("\n");
  openBrowser(manualDownloadURL);
  writef("  Press Enter after Tailscale is installed to continue...");
  waitForEnter();
  writef("\n");
  return findTailscale();
}

// The last parenthesised word of each "origin=" line, such as ABCDE12345 in
// "origin=Developer ID Installer: Some Maker Inc. (ABCDE12345)".
std::vector<std::string> originTeams(const std::string& assessment) {
  std::vector<std::string> teams;
  size_t start = 0;
  while (start < assessment.size()) {
    size_t end = assessment.find('\n', start);
    if (end == std::string::npos) end = assessment.size();
    std::string line = assessment.substr(start, end - start);
    start = end + 1;
    if (line.rfind("origin=", 0) != 0) continue;
    while (!line.empty() && isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    size_t open = line.rfind('(');
    if (line.empty() || line.back() != ')' || open == std::string::npos) continue;
    teams.push_back(line.substr(open + 1, line.size() - open - 2));
  }
  return teams;
}

}  // namespace

Error checkPackagePublisher(const std::string& package, const std::string& teamID) {
  // spctl writes its assessment on standard error.
  Captured check =
      runCaptured("spctl", {"--assess", "--type", "install", "-vv", package}, ErrorStream::kCapture);
  if (!check.started) return Error::fail("could not run spctl: " + check.error.message);
  if (check.error) return Error::fail("spctl rejected the package: " + check.error.message);
  std::vector<std::string> teams = originTeams(check.output);
  for (const std::string& team : teams)
    if (team == teamID) return Error::none();
  if (teams.empty()) return Error::fail("spctl named no signing team, expected " + teamID);
  return Error::fail("the package is signed by team " + teams.front() + ", not " + teamID);
}

PathResult findTailscale() {
  std::string path = lookPath("tailscale");
  if (!path.empty()) return {path, Error::none()};
  struct stat st;
  if (stat(appBundleClientPath, &st) == 0) return {appBundleClientPath, Error::none()};
  return {"", Error::fail("not found")};
}

void openBrowser(const std::string& url) {
  pid_t pid;
  // Left to run on its own; its failure to start changes nothing.
  (void)startChild("open", {url}, &pid);
}

void openTailscaleApp() {
  // The client lives at <bundle>/Contents/MacOS/Tailscale (checked when configuring).
  std::string bundle = appBundleClientPath;
  bundle.resize(bundle.size() - strlen("/Contents/MacOS/Tailscale"));
  struct stat st;
  if (stat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  pid_t pid;
  (void)startChild("open", {bundle}, &pid);
}

PathResult installTailscale() {
  PathResult dir = makeDownloadDir();
  if (dir.error) return dir;
  std::string package = dir.path + "/tailscale.pkg";
  infof("Downloading Tailscale PKG for macOS...");
  if (Error err = download(latestPackageURL, package)) {
    errorf("Automatic download failed: %s", err.c_str());
    return installManually();
  }
  // TLS proves which server sent the package, not who made it: it is run as
  // administrator only when the client's vendor signed it.
  if (Error err = checkPackagePublisher(package, packageTeamID)) {
    errorf("Package check failed: %s", err.c_str());
    return installManually();
  }
  infof("Running installer (requires sudo password)...");
  if (Error err = run("sudo", {"installer", "-pkg", package, "-target", "/"}))
    return {"", Error::fail("installer failed: " + err.message)};
  return findTailscale();
}

}  // namespace zevadaz
