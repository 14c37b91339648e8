// Whole runs in a terminal window of a given width: the program's sentences
// are broken at spaces to fit it, never in a word; through a pipe every byte
// is as it always was. And keys typed while the program is busy answer none
// of its later questions.
#include <termios.h>

#include "wizard_fixture.h"

namespace {

// The columns a line takes on screen: the terminal's codes none, each
// UTF-8 character one; after a carriage return, what is written over it.
size_t columnsOf(std::string line) {
  if (line.rfind('\r') != std::string::npos) line.erase(0, line.rfind('\r') + 1);
  line = withoutColours(line);
  return static_cast<size_t>(std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xc0) != 0x80; }));
}

std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  // A record's name holds the second the run started.
  std::string named = std::regex_replace(text, std::regex("zevadaz-idero_[0-9-]+(_[0-9]+)?\\.log"), "RECORD");
  // Codes and carriage returns are boundaries between words.
  std::istringstream in(std::regex_replace(named, std::regex("\033\\[[0-9;]*m|\r"), " "));
  // How many dots a wait writes is the machine's business.
  for (std::string word; in >> word;)
    if (word.find_first_not_of('.') != std::string::npos) words.push_back(word);
  return words;
}

class TerminalTest : public WizardTest {
 protected:
  // Runs `options` through a pipe and in windows of 80 and 44 columns; in
  // each window the words are the pipe's, and a line wider than the window
  // is a single word (an address) or the banner's (43 columns). Returns the
  // outputs, the pipe's first. The client's own lines are its business.
  std::vector<std::string> runAtWidths(RunOptions options, const std::function<void()>& prepare,
                                       const std::string& name) {
    std::vector<std::string> outs;
    for (int columns : {0, 80, 44}) {
      prepare();
      options.columns = columns;
      Outcome run = runWizard(options);
      forgetRun();
      removeTree(appBundle());
      for (const char* file : {"app-opened", "installed.pkg"}) remove((fake_ + "/" + file).c_str());
      outs.push_back(run.out);
      if (columns == 0) continue;
      std::string what = name + " at " + std::to_string(columns) + " columns";
      std::vector<std::string> words = wordsOf(run.out), piped = wordsOf(outs.front());
      auto differ = std::mismatch(words.begin(), words.end(), piped.begin(), piped.end());
      EXPECT_TRUE(differ.first == words.end() && differ.second == piped.end())
          << what << ": \"" << (differ.first == words.end() ? "(end)" : *differ.first) << "\" in place of \""
          << (differ.second == piped.end() ? "(end)" : *differ.second) << "\"\n"
          << run.out;
      std::istringstream lines(run.out);
      for (std::string line; std::getline(lines, line);) {
        bool banner = line.find("\u2588") != std::string::npos || line.find("\u255a") != std::string::npos;
        bool clients = line.rfind("100.101.102.103  this-mac", 0) == 0;
        bool oneWord = wordsOf(line).size() <= 1;
        if (!banner && !clients && !oneWord) {
          EXPECT_LE(columnsOf(line), static_cast<size_t>(columns)) << what << ": " << line;
        }
      }
    }
    return outs;
  }
};

TEST_F(TerminalTest, SentencesFitTheWindowWithTheirWordsWhole) {
  std::string body = package(30000);
  std::vector<std::string> outs =
      runAtWidths(RunOptions(), [&] { standardAccountFirstInstall(body); }, "a first installation");
  // At 80 columns, each sentence that does not fit goes on under its own indent.
  for (const char* lines : {
           "  \033[36mAllow Tailscale when macOS asks: its system extension, then its VPN\n"
           "  configuration.\033[0m\n",
           "  macOS 15 and later: System Settings → General → Login Items & Extensions →\n"
           "  Network Extensions.\n",
           "  This account is not an administrator: macOS asks for an administrator's name\n"
           "  and password.\n",
           // 80 columns exactly: whole.
           kSignedInAs.c_str(),
       })
    EXPECT_NE(outs[1].find(lines), std::string::npos) << lines << "\n" << outs[1];
  EXPECT_NE(outs[2].find("\033[36m[..] Tailscale not found — downloading and\n     installing...\033[0m\n"),
            std::string::npos)
      << outs[2];

  auto strangeNetwork = [&] { serve([](const HttpRequest&) { return HttpReply(); }, "stranger"); };
  outs = runAtWidths(RunOptions(), strangeNetwork, "a network that answers for every server");
  EXPECT_NE(outs[1].find("\n  If this Wi-Fi asks you to sign in or accept its terms (a hotel or guest\n"
                         "  network), open any web page in your browser first, then run this again.\n"
                         "\n  For help, contact the IT help desk (\"help@radod.test\", extension 4357?), and\n"
                         "  send them the record of this run:\n  ~/Library/Logs/"),
            std::string::npos)
      << outs[1];
  EXPECT_NE(outs[2].find("\033[33m[ERROR] No internet connection. Please check\n        your network and try "
                         "again.\033[0m\n"),
            std::string::npos)
      << outs[2];

  outs = runAtWidths(RunOptions(), [&] { serveNoPackage(); }, "a manual installation");
  EXPECT_NE(outs[2].find("  Press Enter after Tailscale is installed\n  to continue...\n"), std::string::npos)
      << outs[2];
}

TEST_F(TerminalTest, HelpFitsTheWindow) {
  RunOptions options;
  options.args = {"--help"};
  std::vector<std::string> outs = runAtWidths(options, [] {}, "--help");
  EXPECT_EQ(outs[1],
            "Usage: zevadaz-idero\n"
            "       zevadaz-idero --check | --support | --help | --version\n"
            "\n"
            "Puts this Mac on the radod network: checks the internet connection, installs the\n"
            "Tailscale client when it is missing, signs in through the browser, and shows the\n"
            "connection's status. It takes no other arguments, and asks for an\n"
            "administrator's password itself when it needs one: run it as yourself.\n"
            "\n"
            "  --check      check what this Mac needs for the network, changing nothing\n"
            "  --support    write one file for the IT team (what the check finds, the last\n"
            "               run's record, what Tailscale and macOS say), changing nothing\n"
            "  -h, --help   show this text\n"
            "  --version    show the version and the settings built into this program\n"
            "\n"
            "Exit status: 0 when the Mac is connected (with --check: when all it needs\n"
            "answers), 1 when it is not, 2 for a wrong argument.\n"
            "Stopped by Ctrl-C, Ctrl-\\, a closed window or a kill: 128 + the signal's number\n"
            "(130, 131, 129, 143).\n"
            "A record of each run is written to ~/Library/Logs/zevadaz-idero/ for the IT\n"
            "team.\n");
}

TEST_F(TerminalTest, KeysTypedAheadAnswerNoLaterQuestion) {
  // The download fails: the manual installation waits for Enter, then the
  // run fails and waits again. Enter is typed early, before either question,
  // and twice at the first: only one typed after a question answers it.
  serveNoPackage();
  RunOptions options;
  options.terminalInput = true;
  options.input = "\n\n";
  options.typeWhenShown = {{"Press Enter after Tailscale is installed to continue...", "\n\n"}, {kPrompt, "\n"}};
  options.typeDelayMs = 1000;
  Outcome run = runWizard(options);
  EXPECT_EQ(run.out, downloadLead() + manualPath("HTTP 404") + installFailed("not found"));
  EXPECT_EQ(run.status, 1);
  std::vector<std::string> waited = recordLines("manual installation: Enter pressed after ");
  ASSERT_EQ(waited.size(), 1u);
  EXPECT_GE(std::stod(waited[0].substr(waited[0].rfind("after ") + 6)), 0.9) << waited[0];
  // The second question waited for its own Enter, typed a second after it showed.
  EXPECT_GE(run.seconds, 2.0);
}

TEST(RehearsalSudoTest, CtrlCAtThePasswordGivesTheTerminalBack) {
  // The rehearsal's sudo reads the password without echo; stopped there
  // (Ctrl-C to the group, the wizard's TERM), it gives the echo back.
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir fake;
    writeFile(fake.path() + "/record.sh", readFile(std::string(ZEVADAZ_STANDINS) + "/record.sh"));
    writeFile(fake.path() + "/sudo-password", "");
    PseudoTerminal terminal(80);
    ASSERT_TRUE(terminal.ok());
    struct termios mode;
    tcgetattr(terminal.slave(), &mode);
    mode.c_lflag |= ECHO;
    tcsetattr(terminal.slave(), TCSANOW, &mode);
    std::string sudo = std::string(ZEVADAZ_STANDINS) + "/sudo", env = "FAKE=" + fake.path();
    const char* argv[] = {"/bin/sh", sudo.c_str(), "true", nullptr};
    const char* envp[] = {env.c_str(), "PATH=/usr/bin:/bin", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, terminal.slave(), fd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char**>(argv), const_cast<char**>(envp)), 0);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    std::string shown;
    for (int waited = 0; waited < 10000 && shown.find("Password:") == std::string::npos; waited += 10) {
      struct pollfd ready = {terminal.master(), POLLIN, 0};
      char buffer[256];
      ssize_t n = poll(&ready, 1, 10) > 0 ? read(terminal.master(), buffer, sizeof buffer) : 0;
      if (n > 0) shown.append(buffer, static_cast<size_t>(n));
    }
    ASSERT_NE(shown.find("Password:"), std::string::npos) << shown;
    usleep(100 * 1000);  // at the read, its echo off
    kill(signo == SIGINT ? -pid : pid, signo);
    int status = 0;
    for (int waited = 0; waited < 5000 && waitpid(pid, &status, WNOHANG) == 0; waited += 10) usleep(10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signo) << signo << ": " << status;
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, WNOHANG);
    tcgetattr(terminal.slave(), &mode);
    EXPECT_TRUE(mode.c_lflag & ECHO) << signo;
  }
}

}  // namespace
