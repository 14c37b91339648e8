// Deployment settings, fixed when the program is configured. They are
// defined in one place (settings.cc, made by CMake), so each address stands
// whole in the binary, where `strings` can show it.
#ifndef ZEVADAZ_SETTINGS_H
#define ZEVADAZ_SETTINGS_H

extern const char packageServerURL[];
extern const char latestPackageURL[];
// Asked for when latestPackageURL has no such file; "" for none.
extern const char fallbackPackageURL[];
extern const char manualDownloadURL[];
extern const char loginServerURL[];
extern const char dashboardURL[];
// An address only the network reaches, asked once connected; "" for none.
extern const char internalURL[];

// The organisation's words: its network's name ("radod": "the radod
// network"), the account its people sign in with ("Authentik account"), and
// its banner, lines each indented by two spaces and ended by a line end
// ("" for the built-in one).
extern const char networkName[];
extern const char signInAccount[];
extern const char customBanner[];
extern const bool showBanner;  // false: ZEVADAZ_BANNER_FILE=none, the title line only

// The Apple developer team that must have signed the client's package.
extern const char packageTeamID[];

// The oldest client the coordination server accepts ("1.80.0", "1.80");
// "" for no check.
extern const char minimumClientVersion[];

// Whom employees ask for help after a failed run, as text; "" for none.
extern const char supportContact[];

// Empty: the system's trust store. Otherwise the only CAs trusted.
extern const char caBundle[];

// Test builds only (empty otherwise): libcurl's CONNECT_TO entries,
// "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT", comma-separated, so that
// the organisation's servers' names lead to the tests' own server.
extern const char testConnectTo[];
// Test builds only (empty otherwise): the environment variable that, set
// to a port, moves the tests' servers there, on the package server's host
// (the package server's port to it, the next one to the one after), so
// that tests choose free ports when they run; the addresses stay as they are.
extern const char testPortVariable[];

// PATH of the commands run as root to install the package; "" keeps the caller's.
extern const char rootPath[];

// Where the client lives inside the installed app.
extern const char appBundleClientPath[];

// The project's version and the commit it was configured from, "1.1.0 (06e9d54)"
// ("-dirty" after the commit when the tree held changes; the version alone outside a checkout).
extern const char programVersion[];

// Whether the program refuses to run as root (test builds run as root).
extern const bool refuseRoot;

// Whether macOS's commands are looked up on PATH (test builds, whose
// stand-ins come first there) rather than run by their own paths.
extern const bool commandsFromPath;

// The settings compiled in, as configuring summarised them: "  NAME value\n" each.
extern const char settingsLines[];

// Length of one second of the wizard's waits, in milliseconds (tests shorten it).
extern const long wizardSecondMs;

#endif  // ZEVADAZ_SETTINGS_H
