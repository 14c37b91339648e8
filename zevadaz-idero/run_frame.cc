#include "run_frame.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "console.h"
#include "interruption.h"
#include "platform_darwin.h"
#include "record.h"
#include "settings.h"
#include "way_back.h"

namespace zevadaz {

namespace {

// "RADOD" in the ANSI Shadow block letters, each line indented as a
// banner of the organisation's own is.
constexpr char kBanner[] =
    "  ██████╗  █████╗ ██████╗  ██████╗ ██████╗\n"
    "  ██╔══██╗██╔══██╗██╔══██╗██╔═══██╗██╔══██╗\n"
    "  ██████╔╝███████║██║  ██║██║   ██║██║  ██║\n"
    "  ██╔══██╗██╔══██║██║  ██║██║   ██║██║  ██║\n"
    "  ██║  ██║██║  ██║██████╔╝╚██████╔╝██████╔╝\n"
    "  ╚═╝  ╚═╝╚═╝  ╚═╝╚═════╝  ╚═════╝ ╚═════╝\n";

// What the run starts with: which program, with which settings, on which system.
void recordStart(Mode mode) {
  if (mode == Mode::kCheck) recordf("check: zevadaz-idero --check, which reads and asks and changes nothing");
  recordf("zevadaz-idero %s", programVersion);
  recordf("settings: package server %s; package %s; fallback package %s; manual download %s", packageServerURL,
          latestPackageURL, *fallbackPackageURL ? fallbackPackageURL : "(none)", manualDownloadURL);
  recordf("settings: login server %s; dashboard %s; package team %s; minimum client version %s; support contact %s",
          loginServerURL, dashboardURL, packageTeamID, *minimumClientVersion ? minimumClientVersion : "(none)",
          *supportContact ? supportContact : "(none)");
  if (*internalURL) recordf("settings: internal address %s, asked once connected", internalURL);
  recordf("system: %s", systemVersion().c_str());
}

}  // namespace

std::string recordPathShown() {
  std::string path = recordPath();
  const char* home = getenv("HOME");
  std::string prefix = home ? home : "";
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  prefix += '/';
  if (prefix.size() > 1 && path.compare(0, prefix.size(), prefix) == 0) return "~/" + path.substr(prefix.size());
  return path;
}

void showWhereToGetHelp(const char* what, bool blankAfter) {
  std::string path = recordPathShown();
  if (supportContact[0] == '\0' && path.empty()) return;
  blankLine();
  if (supportContact[0] != '\0' && !path.empty())
    plainf("  For help, contact %s, and send them the record of this %s:", supportContact, what);
  else if (!path.empty())
    plainf("  For help, send your IT team the record of this %s:", what);
  else
    plainf("  For help, contact %s.", supportContact);
  if (!path.empty()) plainf("  %s", path.c_str());
  if (blankAfter) blankLine();
}

int fail() {
  // The account that was in use before the run, whatever failed.
  giveBackAccount();
  showWhereToGetHelp();
  // The client's words in it may hold a sign-in link: its host only.
  recordEnd(1, "end: exit status 1, after \"" + addressesAsHosts(lastErrorLine()) + "\"");
  pause();
  return 1;
}

bool startRun(Mode mode) {
  // As root, the browser would open as root and the record go to root's
  // home; sudo and the administrator's window are asked for where needed.
  if (refuseRoot && geteuid() == 0) {
    errorf("Run zevadaz-idero as yourself, not as root or with sudo: it asks for an administrator's password itself "
           "when it needs one.");
    return false;
  }
  openRecord();
  armInterruption();
  recordStart(mode);
  // The check fits one screen: its title only.
  if (showBanner && mode != Mode::kCheck)
    writef("%s%s\n%s%s\n", colorBold(), colorGreen(), *customBanner ? customBanner : kBanner, colorReset());
  writef("%s  Network Connect%s\n\n", colorCyan(), colorReset());
  // A copy built to trust a CA file of its own can check no server without
  // it, and would only say there is no internet.
  if (*caBundle && access(caBundle, R_OK) != 0) {
    recordf("settings: the CA file %s cannot be read: %s", caBundle, strerror(errno));
    errorf("This copy of zevadaz-idero trusts only the certificates in %s, which is missing on this Mac: ask IT for "
           "a new copy.",
           caBundle);
    return false;
  }
  return true;
}

}  // namespace zevadaz
