// The macOS operations: locating the client, opening a URL in the browser,
// and installing the client from the vendor's package.
#ifndef ZEVADAZ_PLATFORM_DARWIN_H
#define ZEVADAZ_PLATFORM_DARWIN_H

#include <string>

#include "error.h"

namespace zevadaz {

// "tailscale" on PATH, else the app bundle's client if it exists, else "not found".
PathResult findTailscale();

// Starts "open url" and returns at once; a failure to start is ignored.
void openBrowser(const std::string& url);

// Starts "open" on the installed app's bundle (the directory that holds the
// app-bundle client) when that directory exists, and returns at once. The
// app asks macOS to run the client's service.
void openTailscaleApp();

// Accepts `package` only when "spctl --assess --type install" accepts it and
// an origin= line of its assessment names `teamID` as the signing team.
Error checkPackagePublisher(const std::string& package, const std::string& teamID);

// Downloads the package, checks its publisher and installs it (or guides a manual installation when
// the download fails), then locates the client again.
PathResult installTailscale();

}  // namespace zevadaz

#endif  // ZEVADAZ_PLATFORM_DARWIN_H
