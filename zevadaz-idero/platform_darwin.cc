#include "platform_darwin.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>  // mkdtemp: macOS declares it here, POSIX in <stdlib.h>

#ifdef __APPLE__
#include <sys/sysctl.h>
#endif

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "descriptor.h"
#include "download.h"
#include "interruption.h"
#include "process.h"
#include "record.h"
#include "root_script.h"
#include "settings.h"
#include "sha256.h"
#include "sleep.h"

namespace zevadaz {

namespace {

// How long "id" and "scutil" may take to answer, in wizard seconds.
constexpr int kQuerySeconds = 10;
// How long "spctl" may take to assess the package (it may ask Apple's
// notarization service over the network).
constexpr int kPackageCheckSeconds = 60;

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
  writef("\n");
  hintf("  %sPlease install Tailscale manually:%s", colorCyan(), colorReset());
  hintf("  \u2192 %s", manualDownloadURL);
  writef("\n");
  recordf("manual installation: the page %s shown", redactedUrl(manualDownloadURL).c_str());
  openBrowser(manualDownloadURL);
  promptf("  Press Enter after Tailscale is installed to continue...");
  Stopwatch waited;
  waitForEnter();
  recordf("manual installation: Enter pressed after %.1f s", waited.seconds());
  writef("\n");
  return findTailscale();
}

}  // namespace

std::string systemCommand(const std::string& name) {
  // Where macOS keeps them: a command of the same name earlier on the
  // user's PATH is not run, least of all where a password is asked.
  static const char* const paths[] = {"/usr/bin/open",    "/usr/bin/sudo",   "/usr/bin/osascript", "/usr/bin/id",
                                      "/usr/sbin/scutil", "/usr/sbin/spctl", "/usr/bin/systemextensionsctl"};
  if (commandsFromPath) return name;
  for (const char* path : paths)
    if (name == strrchr(path, '/') + 1) return path;
  return name;
}

namespace {

// Starts "open" with `what`, recording whether it could start (as `shown`).
void startOpen(const std::string& what, const std::string& shown) {
  pid_t pid;
  // Left to run on its own; reaped once it has ended.
  Error err = startDetached(systemCommand("open"), {what}, &pid);
  recordf("open %s: %s", shown.c_str(), err ? ("could not start: " + err.message).c_str() : "started");
}

// The "origin=" lines of an assessment.
std::vector<std::string> originLines(const std::string& assessment) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < assessment.size()) {
    size_t end = assessment.find('\n', start);
    if (end == std::string::npos) end = assessment.size();
    if (assessment.compare(start, 7, "origin=") == 0) lines.push_back(assessment.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The last parenthesised word of each "origin=" line, such as ABCDE12345 in
// "origin=Developer ID Installer: Some Maker Inc. (ABCDE12345)".
std::vector<std::string> originTeams(const std::vector<std::string>& origins) {
  std::vector<std::string> teams;
  for (std::string line : origins) {
    while (!line.empty() && isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    size_t open = line.rfind('(');
    if (line.empty() || line.back() != ')' || open == std::string::npos) continue;
    teams.push_back(line.substr(open + 1, line.size() - open - 2));
  }
  return teams;
}

// The last line of `text` that holds more than white space, without its line end.
std::string lastLine(const std::string& text) {
  size_t end = text.size();
  while (end > 0) {
    size_t start = text.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string line = text.substr(start, end - start);
    while (!line.empty() && isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (!line.empty()) return line;
    end = start == 0 ? 0 : start - 1;
  }
  return "";
}

// Whether `text` starts with "<digits>:<digits>: " followed by `rest`;
// sets *after to the position after it.
bool scriptPositionPrefix(const std::string& text, const std::string& rest, size_t* after) {
  size_t i = 0;
  for (int part = 0; part < 2; ++part) {
    size_t digits = i;
    while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == digits || i == text.size() || text[i] != ':') return false;
    ++i;
  }
  if (text.compare(i, 1 + rest.size(), " " + rest) != 0) return false;
  *after = i + 1 + rest.size();
  return true;
}

// Installs `package` as root: through sudo for an administrator, otherwise
// through macOS's authorization window, where an administrator approves.
// Either way the step is privilegedInstallScript, which checks and installs
// a copy of its own.
Error installPackage(const std::string& package, const std::string& digest, bool administrator) {
  if (administrator) {
    recordf("install: through sudo, a copy checked and installed as root");
    infof("Running installer (requires sudo password)...");
    // sudo's own "Password:" shows nothing as one types: said plainly
    // first, when it will ask (not when it still remembers the password).
    Captured asked = runCaptured(systemCommand("sudo"), {"-n", "true"}, ErrorStream::kDiscard,
                                 kQuerySeconds * wizardSecondMs);
    if (asked.error || asked.timedOut)
      plainf("  Type the password you use to log in to this Mac, then press Enter (nothing shows as you type).");
    Error err;
    {
      InstallationRunning during;
      err = run(systemCommand("sudo"),
                {"/bin/sh", "-c", privilegedInstallScript(digest, getpid()), "zevadaz-idero", package, packageTeamID});
    }
    // Its own sentence went to the terminal; the error line says it too.
    if (err.message == "exit status " + std::to_string(kPackageChangedStatus))
      return Error::fail(std::string("installer failed: ") + kPackageChanged);
    if (err) return Error::fail("installer failed: " + err.message);
    return Error::none();
  }
  recordf("install: through the administrator's window (osascript), this account not being an administrator");
  // sudo would ask this account's own password and then refuse it.
  infof("Running installer (requires an administrator)...");
  writef("\n");
  hintf("  %sThis account is not an administrator of this Mac.%s", colorCyan(), colorReset());
  hintf("  An administrator can type their name and password in the window that opens.");
  writef("\n");
  Captured approved;
  {
    InstallationRunning during;
    approved = runCollectingErrors(systemCommand("osascript"), approvedInstallArgs(package, digest, getpid()));
  }
  if (!approved.error) return Error::none();
  std::string why = approvalFailure(approved.output, approved.error);
  // Said as the sudo way says it, without the window's error number.
  if (why.rfind(kPackageChanged, 0) == 0) why = kPackageChanged;
  return Error::fail("installer failed: " + why);
}

}  // namespace

bool namesAdminGroup(const std::string& groups) {
  size_t start = 0;
  while (start < groups.size()) {
    size_t end = start;
    while (end < groups.size() && !isspace(static_cast<unsigned char>(groups[end]))) ++end;
    if (groups.compare(start, end - start, "admin") == 0) return true;
    start = end + 1;
  }
  return false;
}

bool isAdministrator() {
  Captured groups = runCaptured(systemCommand("id"), {"-Gn"}, ErrorStream::kDiscard, kQuerySeconds * wizardSecondMs);
  if (groups.error || groups.timedOut || lastLine(groups.output).empty()) return true;
  return namesAdminGroup(groups.output);
}

std::string environmentProxyName() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = getenv(name);
    if (value && *value) return name;
  }
  return "";
}

std::string systemVersion() {
#ifdef __APPLE__
  char version[64];
  size_t size = sizeof version;
  if (sysctlbyname("kern.osproductversion", version, &size, nullptr, 0) == 0 && size > 0)
    return std::string("macOS ") + std::string(version, strnlen(version, size));
#endif
  struct utsname name;
  if (uname(&name) != 0) return "unknown";
  return std::string(name.sysname) + " " + name.release + " " + name.machine;
}

int macosMajorVersion() {
  std::string version = systemVersion();
  if (version.rfind("macOS ", 0) != 0) return 0;
  return atoi(version.c_str() + strlen("macOS "));
}

std::vector<std::string> extensionSettingsLines(int major) {
  const std::string newer =
      "  macOS 15 and later: System Settings \u2192 General \u2192 Login Items & Extensions \u2192 Network "
      "Extensions.";
  const std::string older = "  macOS 14 and earlier: System Settings \u2192 Privacy & Security \u2192 Allow.";
  if (major >= 15) return {newer};
  if (major >= 12) return {older};
  return {newer, older};
}

SystemProxy findSystemProxy() {
  // libcurl takes these itself; they win over the Mac's settings.
  if (!environmentProxyName().empty()) return SystemProxy();
  Captured settings = runCaptured(systemCommand("scutil"), {"--proxy"}, ErrorStream::kDiscard, kQuerySeconds * wizardSecondMs);
  if (settings.error || settings.timedOut) return SystemProxy();
  std::optional<ProxySettings> parsed = parseProxySettings(settings.output);
  return parsed ? systemProxyFrom(*parsed) : SystemProxy();
}

std::string approvalFailure(const std::string& errors, const Error& exit) {
  if (errors.find("(-128)") != std::string::npos) return "the administrator's approval was cancelled";
  std::string line = lastLine(errors);
  if (line.empty()) return exit.message;
  size_t after;
  if (scriptPositionPrefix(line, "execution error: ", &after)) line.erase(0, after);
  return line;
}

Error checkPackagePublisher(const std::string& package, const std::string& teamID) {
  // spctl writes its assessment on standard error.
  Captured check = runCaptured(systemCommand("spctl"), {"--assess", "--type", "install", "-vv", package}, ErrorStream::kCapture,
                               wizardMs(kPackageCheckSeconds));
  std::vector<std::string> origins = originLines(check.output);
  recordf("publisher check: spctl %s%s; %s", check.timedOut ? "ended at its time limit, " : "",
          check.error ? check.error.c_str() : "exit status 0",
          origins.empty() ? "no origin= line" : origins.front().c_str());
  if (!check.started) return Error::fail("could not run spctl: " + check.error.message);
  if (check.timedOut) return Error::fail("no answer in " + std::to_string(kPackageCheckSeconds) + " seconds");
  if (check.error) return Error::fail("spctl rejected the package: " + check.error.message);
  std::vector<std::string> teams = originTeams(origins);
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

// A sign-in link's path is a secret: the record has its host only.
void openBrowser(const std::string& url) { startOpen(url, addressesAsHosts(url)); }

namespace {

// The app bundle: the client lives at <bundle>/Contents/MacOS/Tailscale
// (checked when configuring).
std::string appBundle() {
  std::string bundle = appBundleClientPath;
  bundle.resize(bundle.size() - strlen("/Contents/MacOS/Tailscale"));
  return bundle;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The client's page in the App Store.
constexpr char kAppStorePage[] = "macappstore://apps.apple.com/app/id1475387142";

}  // namespace

bool openTailscaleApp() {
  std::string bundle = appBundle();
  if (!isDirectory(bundle)) return false;
  startOpen(bundle, bundle);
  return true;
}

namespace {

// The app bundle ("/X/Name.app") whose executable `file` is, or "".
std::string bundleOf(const std::string& file) {
  size_t contents = file.rfind("/Contents/MacOS/");
  if (contents == std::string::npos || file.find('/', contents + strlen("/Contents/MacOS/")) != std::string::npos)
    return "";
  std::string bundle = file.substr(0, contents);
  return bundle.size() > 4 && bundle.compare(bundle.size() - 4, 4, ".app") == 0 ? bundle : "";
}

// Whether `file` is a short script that names the app-bundle client.
bool runsAppBundleClient(const std::string& file) {
  Descriptor fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 4096) return false;
  char text[4096];
  ssize_t n = read(fd.get(), text, sizeof text);
  std::string script(text, n > 0 ? static_cast<size_t>(n) : 0);
  return script.rfind("#!", 0) == 0 && script.find(appBundleClientPath) != std::string::npos;
}

}  // namespace

ClientOrigin clientOrigin(const std::string& client) {
  std::string file = resolvedPath(client);
  std::string bundle = bundleOf(file);
  if (bundle.empty() && runsAppBundleClient(file)) bundle = appBundle();
  if (bundle.empty() || !isDirectory(bundle)) return ClientOrigin::kOther;
  struct stat st;
  if (lstat((bundle + "/Contents/_MASReceipt").c_str(), &st) == 0) return ClientOrigin::kAppStore;
  return resolvedPath(bundle) == resolvedPath(appBundle()) ? ClientOrigin::kVendorPackage : ClientOrigin::kOther;
}

void openAppStorePage() { startOpen(kAppStorePage, kAppStorePage); }

PathResult installTailscale(bool* fromPackage) {
  PathResult dir = makeDownloadDir();
  if (dir.error) return dir;
  std::string package = dir.path + "/tailscale.pkg";
  // Half a package is of no use to anyone: a run stopped by a signal takes
  // the folder with it.
  removeWhenInterrupted(dir.path);
  removeWhenInterrupted(package);
  // Asked before the download: an employee alone has time to find an
  // administrator while it runs.
  bool administrator = isAdministrator();
  if (!administrator)
    plainf("  Installing needs an administrator of this Mac: macOS asks for their name and password in a minute or "
           "two.");
  infof("Downloading Tailscale PKG for macOS...");
  Sha256 sha256;
  if (Error err = download(latestPackageURL, package, fallbackPackageURL, &sha256)) {
    errorf("Automatic download failed: %s", err.c_str());
    return installManually();
  }
  // TLS proves which server sent the package, not who made it: it is run as
  // administrator only when the client's vendor signed it, and only the
  // bytes that were checked, by their SHA-256 (taken as they were written).
  std::string digest;
  Error checked = sha256.hexDigest(&digest);
  if (checked) checked = Error::fail("its SHA-256 could not be taken: " + checked.message);
  recordf("package: %s", checked ? checked.c_str() : ("SHA-256 " + digest).c_str());
  if (!checked) checked = checkPackagePublisher(package, packageTeamID);
  if (checked) {
    errorf("Package check failed: %s", checked.c_str());
    return installManually();
  }
  Error installed = installPackage(package, digest, administrator);
  recordf("install: %s", installed ? installed.c_str() : "the installer succeeded");
  if (installed) return {"", installed};
  if (fromPackage) *fromPackage = true;
  // Installed, the vendor's 50 MB are of no more use; after a failure they
  // stay, for the manual installation.
  bool removed = unlink(package.c_str()) == 0 && rmdir(dir.path.c_str()) == 0;
  recordf("package: %s", removed ? "removed after the installation" : ("not removed: " + std::string(strerror(errno))).c_str());
  return findTailscale();
}

}  // namespace zevadaz
