// The macOS operations: locating the client, opening a URL in the browser,
// and installing the client from the vendor's package.
#ifndef ZEVADAZ_PLATFORM_DARWIN_H
#define ZEVADAZ_PLATFORM_DARWIN_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "error.h"
#include "system_proxy.h"

namespace zevadaz {

// "tailscale" on PATH, else the app bundle's client if it exists, else "not found".
PathResult findTailscale();

// The command to run for macOS's own command `name` ("open", "sudo",
// "osascript", "id", "scutil", "spctl", "systemextensionsctl"): its path on
// macOS, or, in a build that looks them up on PATH (commandsFromPath),
// `name` itself.
std::string systemCommand(const std::string& name);

// Starts "open url" and returns at once; a failure to start is only recorded
// (the address as its host).
void openBrowser(const std::string& url);

// Starts "open" on the installed app's bundle (the directory that holds the
// app-bundle client) when that directory exists, and returns at once; false
// when there is no such directory. The app asks macOS to run the client's service.
bool openTailscaleApp();

// Where the client at `client` (the file run for it, its links resolved)
// came from, by the app bundle it lives in: the App Store's copy carries the
// store's receipt (Contents/_MASReceipt); the vendor's package installs the
// app bundle that holds the app-bundle client (a short script that runs
// that client, as the app's own command-line setting writes, counts as
// it). Anything else was installed some other way (a package manager, by
// hand, another copy of the app): the package would not update it.
enum class ClientOrigin { kVendorPackage, kAppStore, kOther };
ClientOrigin clientOrigin(const std::string& client);

// Starts "open" on the client's page in the App Store app, and returns at once.
void openAppStorePage();

// Accepts `package` only when "spctl --assess --type install" accepts it and
// an origin= line of its assessment names `teamID` as the signing team.
Error checkPackagePublisher(const std::string& package, const std::string& teamID);

// Whether `groups` (the words "id -Gn" prints) names the group "admin".
bool namesAdminGroup(const std::string& groups);

// Whether this account may act as the Mac's administrator, by "id -Gn".
// When that cannot tell, it counts as one: sudo then decides.
bool isAdministrator();

// Why an approved install failed, from osascript's standard error (or, when
// that says nothing, its exit error `exit`).
std::string approvalFailure(const std::string& errors, const Error& exit);

// The first of https_proxy, HTTPS_PROXY, all_proxy and ALL_PROXY that is
// set and not empty, the one libcurl uses; "" when none is.
std::string environmentProxyName();

// The proxy of the Mac's network settings ("scutil --proxy"), or none when
// the environment names a proxy (environmentProxyName) or the settings cannot be read.
SystemProxy findSystemProxy();

// The operating system and its version, such as "macOS 14.5", read without
// starting a process.
std::string systemVersion();

// The major version of macOS (15 for "15.1"), or 0 when it is not known or
// this is not macOS.
int macosMajorVersion();

// Where in System Settings the client's system extension is allowed, as the
// lines to show (without line ends), for macOS `major` (0: not known, then
// both ways).
std::vector<std::string> extensionSettingsLines(int major);

// Downloads the package, checks its publisher and installs it (or guides a manual installation when
// the download fails), then locates the client again; *fromPackage (when given) says whether the
// package's installer ran and succeeded.
PathResult installTailscale(bool* fromPackage = nullptr);

}  // namespace zevadaz

#endif  // ZEVADAZ_PLATFORM_DARWIN_H
