#include "platform_darwin.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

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

PathResult installManually(const Error& downloadError) {
  errorf("Automatic download failed: %s", downloadError.c_str());
  writef("\n  %sPlease install Tailscale manually:%s\n", colorCyan, colorReset);
  writef("  \u2192 %s\n", manualDownloadURL);
  writef("\n");
  openBrowser(manualDownloadURL);
  writef("  Press Enter after Tailscale is installed to continue...");
  waitForEnter();
  writef("\n");
  return findTailscale();
}

}  // namespace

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

PathResult installTailscale() {
  PathResult dir = makeDownloadDir();
  if (dir.error) return dir;
  std::string package = dir.path + "/tailscale.pkg";
  infof("Downloading Tailscale PKG for macOS...");
  if (Error err = download(latestPackageURL, package)) return installManually(err);
  infof("Running installer (requires sudo password)...");
  if (Error err = run("sudo", {"installer", "-pkg", package, "-target", "/"}))
    return {"", Error::fail("installer failed: " + err.message)};
  return findTailscale();
}

}  // namespace zevadaz
