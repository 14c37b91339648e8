// The transcripts in the README and in docs/ are the program's own words:
// each block marked
//
//   <!-- transcript: NAME -->    the whole of what the run shows
//   <!-- excerpt: NAME -->       whole lines of it, in a row
//   <!-- record: NAME -->        the record the run leaves
//
// and followed by a fenced block is compared with what the scenario NAME
// shows in an 80-column window, built with the addresses the docs use (the
// "docs" build), its colours taken out and what varies from run to run made
// as the docs write it: temporary paths, the record's name, the number of
// dots while the client is watched. A record is compared without its times,
// durations, version and system, which vary.
#include <fstream>
#include <functional>
#include <map>

#include "wizard_fixture.h"

namespace {

const std::string kDocsLink = "https://login.radod.example/a/3f9c2e71";

// A marked block: where it is, which scenario, and its lines.
struct Block {
  std::string file;
  int line = 0;  // of the marker
  std::string scenario;
  std::string kind;  // "transcript", "excerpt" or "record"
  std::string text;
};

std::vector<Block> blocksIn(const std::string& file) {
  std::vector<Block> blocks;
  std::ifstream in(std::string(ZEVADAZ_SOURCE_DIR) + "/" + file);
  std::string line;
  int number = 0;
  std::optional<Block> pending;
  bool inside = false;
  while (std::getline(in, line)) {
    ++number;
    if (inside) {
      if (line.rfind("```", 0) == 0) {
        blocks.push_back(*pending);
        pending.reset();
        inside = false;
      } else {
        pending->text += line + "\n";
      }
      continue;
    }
    std::smatch m;
    static const std::regex marker(R"(^<!-- (transcript|excerpt|record): ([a-z0-9-]+) -->$)");
    if (std::regex_match(line, m, marker)) {
      pending = Block{file, number, m[2], m[1], ""};
    } else if (pending && line.rfind("```", 0) == 0) {
      inside = true;
    }
  }
  return blocks;
}

// What a terminal shows of `out`: each line as its last carriage return left it.
std::string asShown(const std::string& out) {
  std::string shown;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) shown += line.substr(line.rfind('\r') + 1) + "\n";
  if (!out.empty() && out.back() != '\n') shown.pop_back();
  return shown;
}

std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

class DocsTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    fake("status.json", R"({"AuthURL":")" + kDocsLink + "\"}");
    // The docs build's download page, where the employee installs by hand.
    fake("manual-url", "https://tailscale.com/download/macos\n");
    fake("login-name", "ann@radod.example");
    fake("status-account", "ann@");
  }

  // The scenarios the docs show, each set up as the end-to-end tests do.
  std::map<std::string, std::function<void(RunOptions*)>> scenarios() {
    return {
        {"connected",
         [this](RunOptions*) {
           clientOnPath();
           servePackage("unused");
           fake("backend-state", "NeedsLogin");
         }},
        {"first-installation",
         [this](RunOptions*) {
           servePackage(package(5 * 1024 * 1024));
           fake("install-to", appBundleClientPath);
           fake("service", "after-open");
           fake("starting-checks", "1");
         }},
        {"standard-account",
         [this](RunOptions*) {
           servePackage(package(5 * 1024 * 1024));
           fake("id-mode", "standard");
           fake("install-to", appBundleClientPath);
           fake("service", "after-open");
           fake("starting-checks", "1");
         }},
        {"other-account",
         [this](RunOptions*) {
           clientOnPath();
           servePackage("unused");
           accounts("8f2a ann@gmail.com ann@gmail.com - Running *\n");
         }},
        {"second-run",
         [this](RunOptions*) {
           clientOnPath();
           servePackage("unused");
           fake("control-url", "https://login.radod.example");
           remove((fake_ + "/status.json").c_str());
         }},
        {"old-client",
         [this](RunOptions*) {
           // The app's own command-line script on PATH, as its setting writes it.
           clientInAppBundle(0755);
           writeFile(bin_ + "/tailscale", std::string("#!/bin/sh\nexec \"") + appBundleClientPath + "\" \"$@\"\n",
                     0755);
           servePackage(package(5 * 1024 * 1024));
           fake("version", "1.58.2-t1234abcd-g5678");
           fake("version-after-install", "1.82.5-t1234abcd-g5678");
           fake("backend-state", "NeedsLogin");
           fake("install-to", appBundleClientPath);
         }},
        {"app-store",
         [this](RunOptions*) {
           oldAppStoreApp();
           servePackage("unused");
         }},
        {"homebrew",
         [this](RunOptions*) {
           std::string cellar = root_.path() + "/Cellar/tailscale/1.58.2/bin/tailscale";
           makeParentDirectories(cellar);
           install("tailscale", cellar);
           EXPECT_EQ(symlink(cellar.c_str(), (bin_ + "/tailscale").c_str()), 0);
           servePackage("unused");
           fake("version", "1.58.2-t1234abcd-g5678");
         }},
        {"no-internet", [this](RunOptions*) { server_.reset(); }},
        {"download-fails",
         [this](RunOptions* options) {
           serveNoPackage();
           fake("install-by-hand", installed_ + "/tailscale");
           options->typeAfter = "installed-by-hand";  // Enter, once installed
         }},
        {"internal-address",
         [this](RunOptions* options) {
           clientOnPath();
           servePackage("unused");
           fake("control-url", "https://login.radod.example");
           remove((fake_ + "/status.json").c_str());
           // Nothing answers there: the connection is made, and nothing said on it.
           intranet_ = std::make_unique<HttpsServer>(testPort() + 1, certDir() + "/server.pem",
                                                     certDir() + "/server.key", nullptr, HttpsServer::Mode::kSilentTcp);
           options->binary = ZEVADAZ_DOCS_INTERNAL_BINARY;
         }},
        {"server-down",
         [this](RunOptions*) {
           clientOnPath();
           servePackage("unused");
           fake("backend-state", "NeedsLogin");
           fake("up-mode", "unreachable");
           remove((fake_ + "/status.json").c_str());
         }},
        {"up-fails",
         [this](RunOptions*) {
           clientOnPath();
           servePackage("unused");
           fake("backend-state", "NeedsLogin");
           fake("up-mode", "fail");
         }},
        {"long-sign-in",
         [this](RunOptions*) {
           clientOnPath();
           servePackage("unused");
           fake("backend-state", "NeedsLogin");
           fake("sign-in-seconds", "3");
         }},
        {"check", [this](RunOptions* options) { checkScenario(options, 200); }},
        {"check-fails",
         [this](RunOptions* options) {
           checkScenario(options, 404);
           remove((bin_ + "/tailscale").c_str());
           oldAppStoreApp();
           fake("backend-state", "NeedsLogin");
         }},
        {"stopped",
         [this](RunOptions* options) {
           servePackage(package(5 * 1024 * 1024));
           fake("install-to", appBundleClientPath);
           fake("service", "never");
           options->signal = SIGINT;
           options->signalWhenShown = "Waiting for Tailscale to start\033[0m.";
         }},
    };
  }

  // The App Store's app, of a version older than the network accepts.
  void oldAppStoreApp() {
    clientInAppBundle(0755);
    fromAppStore();
    fake("version", "1.58.2-t1234abcd-g5678");
  }

  // A check (--check) of a Mac whose client is signed in, the coordination
  // server answering its key with `keyStatus` (a web page unless 200).
  void checkScenario(RunOptions* options, int keyStatus) {
    clientOnPath();
    fake("control-url", "https://login.radod.example");
    remove((fake_ + "/status.json").c_str());
    serve(keyStatus == 200 ? allServers() : allServers(notACoordinationServer));
    options->args = {"--check"};
  }

  // What a run of the scenario showed, and the record it left, as the docs write them.
  struct Shown {
    std::string screen, record;
  };

  // The scenario's output as the docs write it.
  Shown shownBy(const std::string& scenario, bool* known) {
    auto all = scenarios();
    auto found = all.find(scenario);
    *known = found != all.end();
    if (!*known) return {};
    // Each on a Mac of its own: nothing of an earlier scenario's stand-ins is left.
    server_.reset();
    for (const std::string& dir : {bin_, installed_, fake_, tmp_, home_, root_.path() + "/Cellar"}) removeTree(dir);
    SetUp();
    RunOptions options;
    options.binary = ZEVADAZ_DOCS_BINARY;
    options.columns = 80;
    found->second(&options);
    Outcome run = runWizard(options);
    intranet_.reset();
    std::string text = asShown(withoutColours(run.out));
    // A check's wait shows only after a second, which a busy machine may take.
    text = std::regex_replace(text, std::regex("\\[\\.\\.\\] Waiting for the servers to answer\\.*\n"), "");
    // What is this machine's, or this moment's, as a Mac of the docs has it.
    text = replacedAll(text, bin_ + "/tailscale", "/usr/local/bin/tailscale");
    text = replacedAll(text, std::string(ZEVADAZ_BUILD_DIR) + "/Applications/", "/Applications/");
    text = std::regex_replace(text, std::regex("zevadaz-idero_\\d{4}-\\d\\d-\\d\\d-\\d{6}(_\\d+)?\\.log"),
                              "zevadaz-idero_2026-12-15-165203.log");
    std::string record = lastRecord();
    record = replacedAll(record, std::string(ZEVADAZ_BUILD_DIR) + "/Applications/", "/Applications/");
    record = std::regex_replace(record, std::regex("zevadaz-idero_\\d{4}-\\d\\d-\\d\\d-\\d{6}(_\\d+)?\\.log"),
                                "zevadaz-idero_2026-12-15-165203.log");
    forgetRun();
    // For whoever writes the docs: what each scenario shows, in files.
    if (const char* dir = getenv("ZEVADAZ_DOCS_SHOWN")) {
      writeFile(std::string(dir) + "/" + scenario + ".txt", text);
      writeFile(std::string(dir) + "/" + scenario + ".record", record);
      writeFile(std::string(dir) + "/" + scenario + ".seconds", std::to_string(run.seconds) + "\n");
    }
    return {text, record};
  }

  std::unique_ptr<HttpsServer> intranet_;  // the internal address's own server, when a scenario has one
};

// A record without what varies from run to run: its times, durations,
// start, version and system.
std::string withoutWhatVaries(const std::string& record) {
  std::string out;
  std::istringstream in(record);
  static const std::regex time(R"(^ *\d+\.\d{3}  )"), seconds(R"(\d+\.\d+ s\b)");
  static const std::regex started("^started .*"), version("^zevadaz-idero .*"), system("^system: .*");
  for (std::string line; std::getline(in, line);) {
    line = std::regex_replace(line, time, "");
    line = std::regex_replace(line, seconds, "N s");
    line = std::regex_replace(line, started, "started DATE");
    line = std::regex_replace(line, version, "zevadaz-idero VERSION");
    line = std::regex_replace(line, system, "system: SYSTEM");
    out += line + "\n";
  }
  return out;
}

// `text` with any number of a watch's dots (none too) as one: how many
// polls come before a client's words depends on how busy the machine is.
std::string withOneDot(const std::string& text) {
  static const std::regex dots(
      "(Waiting for auth URL|Waiting for Tailscale to start|Waiting for intranet\\.radod\\.example to answer)\\.*");
  return std::regex_replace(text, dots, "$1.");
}

// `text`'s lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Where `part`'s lines stand in a row among `whole`'s, or -1.
long findLines(const std::vector<std::string>& whole, const std::vector<std::string>& part) {
  if (part.empty() || part.size() > whole.size()) return -1;
  for (size_t at = 0; at + part.size() <= whole.size(); ++at)
    if (std::equal(part.begin(), part.end(), whole.begin() + static_cast<long>(at))) return static_cast<long>(at);
  return -1;
}

TEST_F(DocsTest, TranscriptsAreWhatTheProgramShows) {
  std::vector<Block> blocks;
  for (const char* file : {"README.md", "docs/what-employees-see.md", "docs/the-record.md"})
    for (const Block& b : blocksIn(file)) blocks.push_back(b);
  ASSERT_GE(blocks.size(), 10u) << "the docs' transcripts were not found";
  std::map<std::string, Shown> shown;  // each scenario runs once
  for (const Block& b : blocks) {
    std::string where = b.file + ":" + std::to_string(b.line);
    if (!shown.count(b.scenario)) {
      bool known = false;
      shown[b.scenario] = shownBy(b.scenario, &known);
      ASSERT_TRUE(known) << where << ": no scenario \"" << b.scenario << "\" in " << __FILE__;
    }
    // A transcript ends at the last prompt, without a line end.
    std::string program = withOneDot(shown[b.scenario].screen), text = withOneDot(b.text);
    if (b.kind == "record") {
      const std::string& record = shown[b.scenario].record;
      EXPECT_EQ(withoutWhatVaries(b.text), withoutWhatVaries(record))
          << where << ": the record of \"" << b.scenario << "\" is not what the program writes; it writes:\n"
          << record;
    } else if (b.kind == "transcript") {
      EXPECT_EQ(text, program + "\n") << where << ": the transcript \"" << b.scenario
                                        << "\" is not what the program shows; it shows:\n"
                                        << program;
    } else {
      EXPECT_GE(findLines(linesOf(program), linesOf(text)), 0)
          << where << ": the excerpt of \"" << b.scenario << "\" is not what the program shows; it shows:\n"
          << program;
    }
  }
}

}  // namespace
