// The fixture of the end-to-end tests: whole runs of the real binary against
// a local HTTPS server with a test CA, stand-ins for the client and for open,
// sudo, installer, spctl, id and osascript first on PATH, a private TMPDIR, and output captured on
// pipes to be compared byte for byte.
#ifndef ZEVADAZ_WIZARD_FIXTURE_H
#define ZEVADAZ_WIZARD_FIXTURE_H

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "connect_proxy.h"
#include "https_server.h"
#include "settings.h"
#include "test_util.h"

extern char** environ;

inline const std::string kLink = "https://login.radod.test/a/8f2c1e";

// The package server's port as built in, and where the tests' server is
// (the program's ZEVADAZ_TEST_PORT, when the tests chose one).
inline int builtTestPort() {
  std::string url = packageServerURL;
  return std::stoi(url.substr(url.rfind(':') + 1));
}
inline int testPort() { return movedPort(builtTestPort()); }

inline std::string certDir() {
  std::string ca = caBundle;
  return ca.substr(0, ca.rfind('/'));
}

inline std::string serverUrl(const std::string& path) { return std::string(packageServerURL) + path; }

// Where the package server has the package (the path of latestPackageURL).
inline const std::string kPackagePath = "/stable/tailscale-latest.pkg";

// The requests `server` was sent for the package.
inline std::vector<HttpRequest> packageRequests(const HttpsServer& server) {
  std::vector<HttpRequest> found;
  for (const HttpRequest& r : server.requests())
    if (r.target == kPackagePath) found.push_back(r);
  return found;
}

// The pieces of a transcript, written out independently of the program.
inline std::string info(const std::string& text) { return "\033[36m[..] " + text + "\033[0m\n"; }
inline std::string ok(const std::string& text) { return "\033[1m\033[32m[OK] " + text + "\033[0m\n"; }
inline std::string error(const std::string& text) { return "\033[33m[ERROR] " + text + "\033[0m\n"; }
inline const std::string kPrompt = "Press Enter to exit...";

// A transcript as written out with colours, without them.
inline std::string withoutColours(const std::string& text) {
  return std::regex_replace(text, std::regex("\033\\[[0-9;]*m"), "");
}

inline bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whom the test build names for help (its ZEVADAZ_SUPPORT_CONTACT).
inline const std::string kContact = "the IT help desk (\"help@radod.test\", extension 4357?)";

// The lines after a fatal ending that say where to get help, given the
// contact and the record's path as shown ("" for none of either).
inline std::string helpLines(const std::string& contact, const std::string& record) {
  if (contact.empty() && record.empty()) return "";
  std::string lines = "\n";
  if (!contact.empty() && !record.empty())
    lines += "  For help, contact " + contact + ", and send them the record of this run:\n";
  else if (!record.empty())
    lines += "  For help, send your IT team the record of this run:\n";
  else
    lines += "  For help, contact " + contact + ".\n";
  if (!record.empty()) lines += "  " + record + "\n";
  return lines + "\n";
}

// The help lines of the last run's fatal ending, from the record it left
// (set by WizardTest::runWizard).
inline std::string& lastRunHelp() {
  static std::string lines;
  return lines;
}

// A fatal ending after its error lines: where to get help, then the prompt.
inline std::string fatalEnd() { return lastRunHelp() + kPrompt; }

inline std::string opening() {
  return "\033[1m\033[32m\n"
         "  ██████╗  █████╗ ██████╗  ██████╗ ██████╗\n"
         "  ██╔══██╗██╔══██╗██╔══██╗██╔═══██╗██╔══██╗\n"
         "  ██████╔╝███████║██║  ██║██║   ██║██║  ██║\n"
         "  ██╔══██╗██╔══██║██║  ██║██║   ██║██║  ██║\n"
         "  ██║  ██║██║  ██║██████╔╝╚██████╔╝██████╔╝\n"
         "  ╚═╝  ╚═╝╚═╝  ╚═╝╚═════╝  ╚═════╝ ╚═════╝\n"
         "\033[0m\n"
         "\033[36m  Network Connect\033[0m\n\n" +
         info("Checking internet connection...");
}

inline std::string probeOk() { return ok("Internet connection OK.") + "\n"; }

inline std::string noInternet() {
  return opening() + error("No internet connection. Please check your network and try again.") + fatalEnd();
}

// The calls a check may make: questions only.
inline bool onlyReads(const std::vector<std::string>& calls) {
  const std::vector<std::string> reading = {
      "tailscale status --json", "tailscale debug prefs",          "tailscale version", "tailscale switch --list",
      "tailscale switch --list --json", "tailscale syspolicy list", "id -Gn",            "scutil --proxy"};
  return std::all_of(calls.begin(), calls.end(), [&reading](const std::string& call) {
    return std::find(reading.begin(), reading.end(), call) != reading.end();
  });
}

// The account the stand-in client has in use unless told otherwise: the
// employee's own, on the vendor's server.
inline const std::string kOwnAccount = "employee@radod.test";

// The session step: another server's account in use, left as it is with the
// radod network's added beside it; or none.
inline const std::string kOneAtATime = "Only one account is on at a time: the other is off while this one is on.\n";
inline std::string addedBeside(const std::string& account = kOwnAccount) {
  return info("Checking for existing session...") + "  This Mac's other Tailscale account, " + account +
         ", stays on it: a radod network account is added.\n  " + kOneAtATime;
}
inline std::string noSession() {
  return info("Checking for existing session...") + info("No active session — continuing.");
}

// The closing lines that give the way back to the account that was in use:
// the menu, and the command by its ID where the client's command line is on
// PATH ("" for none).
inline std::string wayBack(const std::string& account = kOwnAccount, const std::string& id = "8f2a") {
  std::string named = account.empty() ? "" : ", " + account + ",";
  return "     Your other account" + named + " is still on this Mac.\n     " + kOneAtATime +
         "     To use it again, choose " + (account.empty() ? "it" : account) +
         " in the Tailscale menu in the menu bar" + (id.empty() ? "" : ", or run tailscale switch " + id) + ".\n";
}

// The line of a wait that shows its `head`, then dots.
inline std::string waitLine(const std::string& head, int dots) {
  return "\033[36m[..] " + head + "\033[0m" + std::string(dots, '.') + "\n";
}

inline std::string found(const std::string& path) { return ok("Tailscale found at " + path); }
// After a failure: the account that was in use is taken up again.
inline std::string inUseAgain(const std::string& account = kOwnAccount) {
  return "  Your other Tailscale account, " + account + ", is in use again.\n";
}

inline std::string foundBeside(const std::string& path) { return found(path) + addedBeside(); }

// The client's service did not answer: the app is launched and checked
// `dots` times; the line that ends the wait is the caller's.
inline std::string waitForService(int dots, bool administrator = true) {
  return info("Starting Tailscale...") + "\n" +
         "  \033[36mAllow Tailscale when macOS asks: its system extension, then its VPN configuration.\033[0m\n"
         "  macOS 15 and later: System Settings → General → Login Items & Extensions → Network Extensions.\n"
         "  macOS 14 and earlier: System Settings → Privacy & Security → Allow.\n" +
         (administrator ? ""
                        : "  This account is not an administrator: macOS asks for an administrator's name and password.\n") +
         "\n"
         "\033[36m[..] Waiting for Tailscale to start\033[0m" +
         std::string(dots, '.') + "\n";
}

inline std::string hints() {
  return "\n" + info("Connecting to radod network...") + "\n" +
         "  \033[36mA browser will open — sign in with your Authentik account.\033[0m\n"
         "  If no browser opens, use the URL below.\n"
         "\n";
}

// The same for a session that is kept: nothing to sign in to, and the
// watch for a link is silent.
inline std::string keptHints() { return "\n" + info("Connecting to radod network..."); }

// `out` with the dots of the wait whose line starts with `head` made `dots`.
inline std::string withWaitDots(std::string out, const std::string& head, size_t dots) {
  size_t at = out.find(head);
  if (at == std::string::npos) return out;
  at += head.size();
  return out.replace(at, out.find_first_not_of('.', at) - at, dots, '.');
}
// `out` with the dots of its watch made `dots`. How many polls run before a
// client's words, or before a client that ends at once has ended, depends on
// how fast a loaded machine runs it; a test that does not count them says so.
inline std::string withDots(std::string out, size_t dots) {
  return withWaitDots(std::move(out), "\033[36m[..] Waiting for auth URL\033[0m", dots);
}

// `out` without the line of dots that a busy machine may write after a
// client's last `words` and before its end (a poll between the two).
inline std::string withoutDotsAfter(std::string out, const std::string& words) {
  size_t after = out.find(words);
  if (after == std::string::npos) return out;
  after += words.size();
  size_t end = out.find_first_not_of('.', after);
  if (end > after && end != std::string::npos && out[end] == '\n') out.erase(after, end + 1 - after);
  return out;
}

inline std::string watch(int dots) { return "\033[36m[..] Waiting for auth URL\033[0m" + std::string(dots, '.') + "\n"; }

// From the end of `up` to the final status output.
inline std::string settle() {
  return "\n" + info("Waiting for connection...") + "\n" + "100.101.102.103  this-mac  employee@  macOS  -\n" + "\n";
}

// Who the stand-in client says this Mac is, once signed in, and the same
// with the way back to the account that was in use.
inline const std::string kSignedInAs = "     This Mac is this-mac at 100.101.102.103, signed in as employee@radod.test.\n";
inline const std::string kBeside = kSignedInAs + wayBack();

// The closing lines, saying who is connected as `as` does ("" for nothing).
inline std::string connected(const std::string& as = kSignedInAs) {
  return "\033[1m\033[32m[OK] Connected to the radod network!\033[0m\n" + as +
         "     Visit \033[36m" +
         std::string(dashboardURL) + "\033[0m to get started.\n\n" + kPrompt;
}

// What the client's "up" writes while the user signs in at `link`, relayed line by line.
inline std::string upSignIn(const std::string& link) {
  return "\nTo authenticate, visit:\n\n\t" + link + "\n\nSuccess.\n";
}

// From the hints to the end, signing in at kLink after `dots` polls, the
// end saying who is connected as `as` does.
inline std::string signIn(int dots, const std::string& as = kSignedInAs) {
  return hints() + watch(dots) + upSignIn(kLink) + settle() + connected(as);
}

inline std::string progress(long long total) {
  char text[96];
  snprintf(text, sizeof text, "\r    \033[36m%.1f MB\033[0m downloaded", static_cast<double>(total) / 1048576.0);
  return text;
}

// The progress line of the bytes from `from` to `to` of a body that arrives in 16 KiB pieces.
inline std::string progressBetween(long long from, long long to) {
  std::string out;
  for (long long total = from; total < to;) {
    total += std::min<long long>(16384, to - total);
    out += progress(total);
  }
  return out;
}

inline std::string progressOf(long long size) { return progressBetween(0, size); }

// What a proxy is asked for to reach the package server.
inline std::string tunnelTo() { return "CONNECT 127.0.0.1:" + std::to_string(testPort()); }

// What a standard account is told before the download.
inline const std::string kAdministratorNeeded =
    "  Installing needs an administrator of this Mac: macOS asks for their name and password in a minute or two.\n";

// From the start to the line before the package's progress (on a standard
// account, with the line that says an administrator is needed).
inline std::string downloadLead(bool administrator = true) {
  return opening() + probeOk() + info("Tailscale not found — downloading and installing...") +
         (administrator ? "" : kAdministratorNeeded) + info("Downloading Tailscale PKG for macOS...");
}

// The guided manual installation, from its heading to the line after the prompt.
inline std::string manualSteps() {
  return "\n  \033[36mPlease install Tailscale manually:\033[0m\n  → " + std::string(manualDownloadURL) + "\n\n" +
         "  Press Enter after Tailscale is installed to continue...\n";
}

// What the stand-in installer writes when it succeeds.
inline const std::string kInstallerLines =
    "installer: Package name is Tailscale\n"
    "installer: Installing at base path /\n"
    "installer: The install was successful.\n";

// An administrator's installation, from its first line to its last.
inline std::string sudoInstall() { return info("Running installer (requires sudo password)...") + kInstallerLines; }

inline std::string manualPath(const std::string& why) {
  return error("Automatic download failed: " + why) + manualSteps();
}

// A standard account's installation, from its first line to the installer's.
inline std::string standardLead() {
  return info("Running installer (requires an administrator)...") + "\n" +
         "  \033[36mThis account is not an administrator of this Mac.\033[0m\n"
         "  An administrator can type their name and password in the window that opens.\n"
         "\n";
}

inline std::string installFailed(const std::string& why) {
  return error("Could not install Tailscale: " + why) + fatalEnd();
}

// The package as the privileged step copies it, in the calls.
inline const std::string kRootCopy = "<root copy>";

// `a`, then `b`.
inline std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What the privileged step runs for the package at `pkg`: after "sudo" or
// "osascript", its own check and the installer, on its own copy.
inline std::vector<std::string> rootInstallCalls(const std::string& how, const std::string& pkg) {
  std::vector<std::string> calls = {"spctl --assess --type install -vv " + kRootCopy,
                                    "installer -pkg " + kRootCopy + " -target /"};
  if (how == "sudo") return std::vector<std::string>{"sudo -n true", "sudo /bin/sh -c SCRIPT zevadaz-idero " + pkg + " " + packageTeamID} + calls;
  return std::vector<std::string>{"osascript " + pkg + " " + packageTeamID} + calls;
}

// Where a coordination server gives its key, as the check asks for it, and
// a key document as such a server writes it.
inline const std::string kKeyPath = "/key?v=130";
inline const std::string kKeyDocument = R"({"legacyPublicKey":"mkey:0a1b","publicKey":"mkey:2c3d"})";

// A coordination server's place answered with a web page that is not one.
inline HttpReply notACoordinationServer(const HttpRequest&) {
  HttpReply reply;
  reply.status = 404;
  reply.body = "<html><body>Not Found</body></html>";
  return reply;
}

// The package server, answering as the coordination server and the
// dashboard too (test builds reach them there by their names): a key at
// kKeyPath, or what `key` answers when given, and anything else as the
// package server does.
inline HttpHandler allServers(std::function<HttpReply(const HttpRequest&)> key = nullptr) {
  return [key](const HttpRequest& r) {
    HttpReply reply;
    if (r.target == kKeyPath) {
      if (key) return key(r);
      reply.body = kKeyDocument;
    } else if (r.target != "/" && r.target != kPackagePath) {
      reply.status = 404;
    }
    return reply;
  };
}

inline std::string upCommand() { return std::string("up --login-server ") + loginServerURL + " --reset"; }
// The radod network's account added beside another.
inline std::string loginCommand() { return std::string("login --login-server ") + loginServerURL + " --nickname radod"; }

inline std::string package(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
  return body;
}

struct Outcome {
  std::string out, err;
  int status = -1;  // exit status, or -1 when it did not exit normally
  double seconds = 0;
  double secondsAfterSignal = -1;  // from the signal the test sent to the end, or -1
};

class WizardTest : public testing::Test {
 protected:
  void SetUp() override {
    // No app is installed unless the test installs one, whatever ran before.
    removeTree(appBundle());
    for (std::string* dir : {&bin_, &installed_, &fake_, &tmp_, &home_}) mkdir(dir->c_str(), 0700);
    for (const char* name : {"open", "sudo", "installer", "spctl", "id", "osascript", "scutil", "systemextensionsctl"})
      install(name, bin_ + "/" + name);
    install("tailscale", fake_ + "/client");
    install("record.sh", fake_ + "/record.sh");
    writeFile(fake_ + "/manual-url", std::string(manualDownloadURL) + "\n");
    writeFile(fake_ + "/calls", "");
  }

  void TearDown() override { removeTree(appBundle()); }

  // The app bundle that holds the app-bundle client.
  static std::string appBundle() {
    std::string path = appBundleClientPath;
    return path.substr(0, path.size() - std::strlen("/Contents/MacOS/Tailscale"));
  }

  void install(const std::string& standin, const std::string& to) {
    writeFile(to, readFile(std::string(ZEVADAZ_STANDINS) + "/" + standin), 0755);
  }
  void clientOnPath() { install("tailscale", bin_ + "/tailscale"); }
  void clientInAppBundle(mode_t mode) {
    std::string path = appBundleClientPath;
    makeParentDirectories(path);
    install("tailscale", path);
    chmod(path.c_str(), mode);
  }
  // The app bundle's receipt from the App Store: the app is the App Store's.
  void fromAppStore() {
    makeParentDirectories(appBundle() + "/Contents/_MASReceipt/receipt");
    writeFile(appBundle() + "/Contents/_MASReceipt/receipt", "");
  }
  void fake(const std::string& name, const std::string& content) { writeFile(fake_ + "/" + name, content); }
  // The client's accounts, a line each: "ID TAILNET ACCOUNT SERVER STATE",
  // "-" for none (a SERVER of none: the vendor's), and " *" after the one in
  // use, whose state, server and name the client's other files then say.
  // Whoever signs in is the one the client named before.
  void accounts(const std::string& lines) {
    fake("accounts", lines);
    if (!exists(fake_ + "/sign-in-name")) {
      std::string name = readFile(fake_ + "/login-name");
      fake("sign-in-name", name.empty() ? kOwnAccount : name);
    }
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string id, tailnet, name, server, state, mark;
      words >> id >> tailnet >> name >> server >> state >> mark;
      if (mark != "*") continue;
      fake("backend-state", state);
      if (server == "-") remove((fake_ + "/control-url").c_str());
      else fake("control-url", server);
      if (name != "-") fake("login-name", name);
    }
  }

  // The package server: HEAD / answers, GET serves the package.
  void serve(HttpHandler handler, const std::string& cert = "server") {
    server_.reset();  // free the port first
    server_ = std::make_unique<HttpsServer>(testPort(), certDir() + "/" + cert + ".pem",
                                            certDir() + "/" + cert + ".key", std::move(handler));
  }
  void servePackage(const std::string& body) {
    serve([body](const HttpRequest& r) {
      HttpReply reply;
      if (r.target == kPackagePath) reply.body = body;
      else if (r.target != "/") reply.status = 404;
      return reply;
    });
  }
  // The package server answers, but has no package: the download fails
  // with HTTP 404 and the manual installation follows.
  void serveNoPackage() {
    serve([](const HttpRequest& r) {
      HttpReply reply;
      reply.status = r.target == "/" ? 200 : 404;
      return reply;
    });
  }
  // A first installation on a standard account: the package installs the
  // app, whose service answers once the app is opened; the link is ready.
  void standardAccountFirstInstall(const std::string& body) {
    servePackage(body);
    fake("id-mode", "standard");
    fake("install-to", appBundleClientPath);
    fake("service", "after-open");
    fake("starting-checks", "0");
    fake("status.json", R"({"AuthURL":")" + kLink + "\"}");
  }

  // Clears what a run left behind, for the next case of a table.
  void forgetRun() {
    writeFile(fake_ + "/calls", "");
    removeTree(home_ + "/Library");
    for (const char* file : {"signed-in", "up-ignored-term", "unreachable"})
      remove((fake_ + "/" + file).c_str());
    // The accounts the client's files described: described again by them.
    if (access((fake_ + "/accounts-generated").c_str(), F_OK) == 0)
      for (const char* file : {"accounts", "accounts-generated"}) remove((fake_ + "/" + file).c_str());
    EXPECT_EQ(system(("rm -rf " + tmp_ + "/*").c_str()), 0);
  }

  // The calls the stand-ins were given, the copy that the privileged step
  // makes in a new directory of root's written as kRootCopy.
  std::vector<std::string> calls() {
    std::vector<std::string> lines;
    std::istringstream in(readFile(fake_ + "/calls"));
    static const std::regex copy("/tmp/zevadaz-idero\\.[0-9]+\\.[0-9]+\\.[0-9]/tailscale\\.pkg");
    for (std::string line; std::getline(in, line);) lines.push_back(std::regex_replace(line, copy, kRootCopy));
    return lines;
  }

  Outcome runWizard(const std::string& input = "\n", const std::string& typeAfter = "",
                    std::vector<std::string> extraEnv = {}) {
    RunOptions options;
    options.input = input;
    options.typeAfter = typeAfter;
    options.env = std::move(extraEnv);
    return runWizard(options);
  }

  struct RunOptions {
    std::string input = "\n";
    std::string typeAfter;  // type the input once this file appears in $FAKE
    std::vector<std::string> env;
    bool closedStdin = false;  // start with descriptor 0 closed
    size_t stdoutLines = static_cast<size_t>(-1);  // close the reading end after this many lines
    bool quick = false;  // the binary of shorter wizard seconds (ZEVADAZ_QUICK_SECOND_MS)
    bool noHome = false;  // start without HOME
    std::vector<std::string> args;  // its arguments
    int signal = 0;           // sent to the program once a call starting with `signalAtCall` was made
    std::string signalAtCall;
    std::string signalWhenShown;  // ... or once its output shows this
    const char* binary = nullptr;  // another build of the program
    int columns = 0;  // standard output a terminal of this width
    bool terminalInput = false;  // standard input a terminal, where `input` is typed at once
    // Keys typed, in turn, once the output shows each text after the last one.
    std::vector<std::pair<std::string, std::string>> typeWhenShown;
    int typeDelayMs = 0;  // ... this long after the text shows
    // With terminalInput: the terminal's other side is closed, as when its
    // window is closed, once the output shows this. Otherwise it stays open
    // until the program has ended, whatever was typed.
    std::string hangUpWhenShown;
  };

  // `zevadaz-idero --check` of the build whose servers' names lead to the tests' server.
  Outcome runCheck() {
    RunOptions options;
    options.args = {"--check"};
    options.binary = ZEVADAZ_CHECK_SERVERS_BINARY;
    return runWizard(options);
  }

  Outcome runWizard(RunOptions options) {
    const std::string& input = options.input;
    const std::string& typeAfter = options.typeAfter;
    const std::vector<std::string>& extraEnv = options.env;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      std::string name = entry.substr(0, entry.find('='));
      // No TERM: as when started by an MDM's self-service app or by launchd. No
      // NO_COLOR: the transcripts hold the colours, unless a test asks otherwise.
      static const char* const dropped[] = {"PATH", "TMPDIR", "FAKE", "http_proxy", "https_proxy", "HTTP_PROXY",
                                            "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy", "TERM",
                                            "TAILSCALE_BE_CLI", "HOME", "NO_COLOR"};
      if (std::find(std::begin(dropped), std::end(dropped), name) == std::end(dropped)) env.push_back(entry);
    }
    env.push_back("PATH=" + bin_ + ":" + installed_ + ":/usr/bin:/bin");
    env.push_back("TMPDIR=" + tmp_);
    env.push_back("FAKE=" + fake_);
    // The run's record goes into a private home, unless the test names another (or none).
    bool ownHome = options.noHome || std::any_of(extraEnv.begin(), extraEnv.end(), [](const std::string& e) {
                     return e.rfind("HOME=", 0) == 0;
                   });
    if (!ownHome) env.push_back("HOME=" + home_);
    for (const std::string& e : extraEnv) env.push_back(e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string homeUsed = options.noHome ? "" : home_;
    for (const std::string& e : extraEnv)
      if (e.rfind("HOME=", 0) == 0) homeUsed = e.substr(5);
    std::vector<std::string> recordsBefore =
        homeUsed.empty() ? std::vector<std::string>() : recordNamesIn(homeUsed + "/Library/Logs/zevadaz-idero");

    // Standard input is a pipe; the keys are typed at once, or once the
    // file `typeAfter` names has appeared in $FAKE.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    EXPECT_TRUE(cloexecPipe(in));
    EXPECT_TRUE(cloexecPipe(out));
    EXPECT_TRUE(cloexecPipe(err));
    // A terminal in place of a pipe: the program's end goes to the child,
    // the test keeps the other.
    std::unique_ptr<PseudoTerminal> screen, keys;
    auto useTerminal = [](std::unique_ptr<PseudoTerminal>* terminal, int columns, int fds[2], bool programReads) {
      *terminal = std::make_unique<PseudoTerminal>(columns);
      EXPECT_TRUE((*terminal)->ok());
      close(fds[0]);
      close(fds[1]);
      fds[programReads ? 0 : 1] = (*terminal)->slave();
      fds[programReads ? 1 : 0] = dup((*terminal)->master());
      fcntl(fds[programReads ? 1 : 0], F_SETFD, FD_CLOEXEC);
    };
    if (options.columns > 0) useTerminal(&screen, options.columns, out, false);
    if (options.terminalInput) useTerminal(&keys, 80, in, true);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (options.closedStdin)
      posix_spawn_file_actions_addclose(&fa, 0);
    else
      posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // The binary starts with the standard streams only, whatever this test
    // process inherited, so that anything else a child sees came from the binary.
    for (int fd = 3; fd < 1024; ++fd) {
      int flags = fcntl(fd, F_GETFD);
      if (flags >= 0 && !(flags & FD_CLOEXEC)) posix_spawn_file_actions_addclose(&fa, fd);
    }
    // This process ignores SIGPIPE for the keyboard pipe; the binary must not inherit that.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    const char* binary = options.binary ? options.binary : options.quick ? ZEVADAZ_QUICK_BINARY : ZEVADAZ_BINARY;
    std::vector<char*> argv = {const_cast<char*>(binary)};
    for (const std::string& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    int rc = posix_spawn(&pid, binary, &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Only the program holds its ends now: the reads see the end once it is done.
    for (PseudoTerminal* t : {screen.get(), keys.get()})
      if (t) t->closeSlave();
    int keyboard = in[1];
    auto typeKeys = [&keyboard](const std::string& typed) {
      if (!typed.empty()) (void)!write(keyboard, typed.data(), typed.size());
    };
    auto closeKeyboard = [&keyboard] {
      close(keyboard);
      keyboard = -1;
    };
    auto type = [&] {
      typeKeys(input);
      closeKeyboard();
    };
    std::vector<std::pair<std::string, std::string>> toType = options.typeWhenShown;
    size_t shownFrom = 0;  // where the next text to type at is looked for
    std::optional<std::chrono::steady_clock::time_point> shownAt;  // when it showed
    std::optional<std::chrono::steady_clock::time_point> signalledAt;
    int status = 0;
    bool reaped = false;  // the program's end is known already
    if (typeAfter.empty()) {
      typeKeys(input);
      if (toType.empty()) closeKeyboard();
    }
    Outcome result;
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << binary;
      return result;
    }
    // Bounded: a run that hangs is killed and fails the test.
    auto deadline = start + std::chrono::seconds(90);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ADD_FAILURE() << "the run did not end in time; output so far:\n" << result.out;
        kill(pid, SIGKILL);
        break;
      }
      if (keyboard >= 0 && !typeAfter.empty() && exists(fake_ + "/" + typeAfter)) type();
      if (keyboard >= 0 && !toType.empty()) {
        size_t at = result.out.find(toType.front().first, shownFrom);
        if (at != std::string::npos && !shownAt) shownAt = std::chrono::steady_clock::now();
        if (at != std::string::npos &&
            std::chrono::steady_clock::now() >= *shownAt + std::chrono::milliseconds(options.typeDelayMs)) {
          shownAt.reset();
          shownFrom = at + toType.front().first.size();
          typeKeys(toType.front().second);
          toType.erase(toType.begin());
          if (toType.empty()) closeKeyboard();
        }
      }
      if (keys && !options.hangUpWhenShown.empty() && result.out.find(options.hangUpWhenShown) != std::string::npos) {
        // The window is closed: nothing more is typed.
        if (keyboard >= 0) closeKeyboard();
        keys->closeMaster();
        options.hangUpWhenShown.clear();
      }
      bool signalDue = options.signalWhenShown.empty()
                           ? ("\n" + readFile(fake_ + "/calls")).find("\n" + options.signalAtCall) != std::string::npos
                           : result.out.find(options.signalWhenShown) != std::string::npos;
      if (options.signal != 0 && signalDue) {
        kill(pid, options.signal);
        signalledAt = std::chrono::steady_clock::now();
        // Killed outright, it is reaped at once, as the shell that started
        // it would: what it started may look for it.
        if (options.signal == SIGKILL && waitpid(pid, &status, 0) == pid) reaped = true;
        options.signal = 0;
      }
      poll(fds, 2, keyboard >= 0 || options.signal != 0 ? 50 : static_cast<int>(left.count()));
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[65536];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<size_t>(n));
        }
        if (n > 0 && i == 0 && static_cast<size_t>(std::count(result.out.begin(), result.out.end(), '\n')) >= options.stdoutLines) {
          // Like `| head -n N`: keep the first N lines and stop reading.
          size_t end = 0;
          for (size_t line = 0; line < options.stdoutLines; ++line) end = result.out.find('\n', end) + 1;
          result.out.resize(end);
          n = 0;
        }
        if (n <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        }
      }
    }
    for (pollfd& f : fds)
      if (f.fd >= 0) close(f.fd);
    if (keyboard >= 0) close(keyboard);
    if (!reaped) waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto end = std::chrono::steady_clock::now();
    result.seconds = std::chrono::duration<double>(end - start).count();
    if (signalledAt) result.secondsAfterSignal = std::chrono::duration<double>(end - *signalledAt).count();
    // Where this run's record went (the one name that is new), and so what
    // a fatal ending says of it.
    std::string made;
    if (!homeUsed.empty())
      for (const std::string& name : recordNamesIn(homeUsed + "/Library/Logs/zevadaz-idero"))
        if (std::find(recordsBefore.begin(), recordsBefore.end(), name) == recordsBefore.end())
          made = "~/Library/Logs/zevadaz-idero/" + name;
    bool contact = binary != std::string(ZEVADAZ_NO_CONTACT_BINARY);
    lastRunHelp() = helpLines(contact ? kContact : "", made);
    // In the sanitizer build, a report fails every test whatever it checks.
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("runtime error"), std::string::npos) << result.err;
    // Every run of the client asked for its command line, not its window.
    EXPECT_FALSE(exists(fake_ + "/not-cli")) << readFile(fake_ + "/not-cli");
    return result;
  }

  // Where the runs' records are, and their names, oldest first.
  std::string recordDir() { return home_ + "/Library/Logs/zevadaz-idero"; }
  std::vector<std::string> recordNames() { return recordNamesIn(recordDir()); }
  static std::vector<std::string> recordNamesIn(const std::string& dirPath) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(dirPath.c_str()), closedir);
    while (dirent* entry = dir ? readdir(dir.get()) : nullptr)
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    // zevadaz-idero_STAMP.log, then zevadaz-idero_STAMP_2.log and on.
    auto key = [](const std::string& name) {
      size_t stampEnd = std::strlen("zevadaz-idero_2026-12-15-165203");
      long n = name.size() > stampEnd && name[stampEnd] == '_' ? std::atol(name.c_str() + stampEnd + 1) : 1;
      return std::make_pair(name.substr(0, stampEnd), n);
    };
    std::sort(names.begin(), names.end(), [&key](const std::string& a, const std::string& b) { return key(a) < key(b); });
    return names;
  }
  // The newest run's record.
  std::string lastRecord() {
    std::vector<std::string> names = recordNames();
    return names.empty() ? "" : readFile(recordDir() + "/" + names.back());
  }

  // Whether the "up" the stand-in started is still a process.
  bool upStillRuns() {
    pid_t pid = static_cast<pid_t>(std::stol(readFile(fake_ + "/up.pid")));
    return kill(pid, 0) == 0 || errno != ESRCH;
  }

  // The newest record's lines that hold `text`, in order, without their times.
  std::vector<std::string> recordLines(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream in(lastRecord());
    for (std::string line; std::getline(in, line);)
      if (line.find(text) != std::string::npos) found.push_back(line.substr(line.find("  ", line.find_first_not_of(' ')) + 2));
    return found;
  }

  // The package the run downloaded, as the publisher check was given it
  // (once installed, it is gone).
  std::string packagePath() {
    const std::string check = "spctl --assess --type install -vv " + tmp_ + "/";
    std::istringstream in(readFile(fake_ + "/calls"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind(check, 0) == 0) return line.substr(check.size() - tmp_.size() - 1);
    return "";
  }

  // The download directory the run made in TMPDIR, or "".
  std::string downloadDir() {
    std::string found;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(tmp_.c_str()), closedir);
    while (dirent* entry = dir ? readdir(dir.get()) : nullptr)
      if (entry->d_name[0] != '.') found = tmp_ + "/" + entry->d_name;
    return found;
  }

  TempDir root_;
  std::string bin_ = root_.path() + "/bin", installed_ = root_.path() + "/installed", fake_ = root_.path() + "/fake",
              tmp_ = root_.path() + "/tmp", home_ = root_.path() + "/home";
  std::unique_ptr<HttpsServer> server_;
};

// Runs with the client on PATH and a package server that answers.
class ClientOnPathTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    clientOnPath();
    servePackage("unused");
  }
  std::string client() { return bin_ + "/tailscale"; }
};

#endif  // ZEVADAZ_WIZARD_FIXTURE_H
