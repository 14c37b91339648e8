#include "root_script.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "settings.h"
#include "sha256.h"
#include "test_util.h"

extern char** environ;

namespace zevadaz {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST(PrivilegedInstallTest, OnlyADigestReachesTheScript) {
  const std::string digest(64, 'a');
  EXPECT_TRUE(isSha256(digest));
  EXPECT_NE(privilegedInstallScript(digest, 1).find("= '" + digest + "' ]"), std::string::npos);
  for (const std::string& bad : {std::string(63, 'a'), std::string(64, 'A'), std::string(63, 'a') + "'",
                                 std::string("x'; rm -rf / #"), std::string()}) {
    EXPECT_FALSE(isSha256(bad)) << bad;
    std::string script = privilegedInstallScript(bad, 1);
    EXPECT_NE(script.find("= 'none' ]"), std::string::npos) << bad;
    EXPECT_EQ(script.find("rm -rf /"), std::string::npos) << bad;
  }
  // The wizard's process ID, digits only.
  EXPECT_NE(privilegedInstallScript(digest, 4321).find("wizard=4321\n"), std::string::npos);
  EXPECT_NE(privilegedInstallScript(digest, -1).find("wizard=0\n"), std::string::npos);
}

TEST(PrivilegedInstallTest, NoCommandSubstitution) {
  // bash breaks a trap that comes while it parses one.
  std::string script = privilegedInstallScript(std::string(64, 'a'), 1);
  EXPECT_EQ(script.find("$("), std::string::npos);
  EXPECT_EQ(script.find('`'), std::string::npos);
}

// /bin/sh, and bash and dash where they are and /bin/sh is not already the one.
std::vector<std::string> shells() {
  std::vector<std::string> found = {"/bin/sh"};
  char* sh = realpath("/bin/sh", nullptr);
  for (const char* other : {"/bin/bash", "/bin/dash"}) {
    char* real = realpath(other, nullptr);
    if (real && !(sh && strcmp(sh, real) == 0)) found.push_back(other);
    free(real);
  }
  free(sh);
  return found;
}

// A work directory for one script at a time: stand-ins for spctl and an
// installer that takes its time, and the package.
class Stage {
 public:
  Stage() {
    mkdir(bin_.c_str(), 0700);
    // Its last command exec'd, as a program of its own has no child to leave behind.
    setSpctl("echo 'origin=Developer ID Installer: Maker (TEAM1)' >&2\nexec touch \"$WORK/assessed\"");
    setInstaller("echo $$ > \"$WORK/installer.pid\"\nexec sleep 30");
    // shasum is perl, slow to start: thousands of tries take coreutils' own
    // where there is one (it writes the same "DIGEST  -").
    if (exists("/usr/bin/sha256sum")) writeFile(bin_ + "/shasum", "#!/bin/sh\nexec /usr/bin/sha256sum\n", 0755);
    writeFile(package_, "the vendor's package");
    Sha256 sha;
    sha.update("the vendor's package", 20);
    sha.hexDigest(&digest_);
  }
  void setSpctl(const std::string& body) { writeFile(bin_ + "/spctl", "#!/bin/sh\n" + body + "\n", 0755); }
  void setInstaller(const std::string& body) {
    writeFile(bin_ + "/installer", "#!/bin/sh\necho \"$2\" > \"$WORK/copy\"\n" + body + "\n", 0755);
  }

  // Starts `shell` on the script for a wizard of process ID `wizard`, in a
  // group of its own, as sudo's foreground job is for the terminal.
  pid_t start(const std::string& shell, pid_t wizard, const std::string& digest = "") {
    for (const char* file : {"/assessed", "/installer.pid", "/copy", "/errors"}) remove((dir_.path() + file).c_str());
    wizard_ = wizard;
    std::string script = privilegedInstallScript(digest.empty() ? digest_ : digest, wizard);
    std::string path = "PATH=" + bin_ + ":/usr/bin:/bin", work = "WORK=" + dir_.path();
    const char* argv[] = {shell.c_str(), "-c", script.c_str(), "zevadaz-idero", package_.c_str(), "TEAM1", nullptr};
    const char* envp[] = {path.c_str(), work.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_.path() + "/errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    pid_ = -1;
    if (posix_spawn(&pid_, shell.c_str(), &actions, &attr, const_cast<char**>(argv), const_cast<char**>(envp)) != 0)
      pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid_;
  }

  // Waits (bounded) for `file` in the work directory.
  bool appears(const std::string& file, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 2) {
      if (exists(dir_.path() + "/" + file)) return true;
      usleep(2000);
    }
    return false;
  }

  // Waits at most `seconds` for the script: whether it has ended.
  bool ended(double seconds, int* status) {
    Clock::time_point start = Clock::now();
    while (waitpid(pid_, status, WNOHANG) == 0) {
      if (secondsSince(start) > seconds) return false;
      usleep(2000);
    }
    return true;
  }

  // Waits at most `seconds` for the script; a script still there then is
  // killed with its group, and false returned.
  bool endedOrKilled(double seconds, int* status) {
    if (ended(seconds, status)) return true;
    kill(-pid_, SIGKILL);
    waitpid(pid_, status, 0);
    return false;
  }

  // The installer the script started, if it still runs (then it is ended).
  bool installerLeft() {
    std::string pid = readFile(dir_.path() + "/installer.pid");
    if (pid.empty()) return false;
    pid_t installer = static_cast<pid_t>(std::stol(pid));
    // An orphan may wait a moment for init to reap it.
    for (int waited = 0; waited < 1000; waited += 10) {
      if (kill(installer, 0) != 0) return false;
      usleep(10000);
    }
    kill(installer, SIGKILL);
    return true;
  }

  // Whether a directory of root's is left in /tmp (then it is removed).
  bool directoryLeft() {
    bool left = false;
    for (int n = 1; n <= 9; ++n) {
      std::string dir = "/tmp/zevadaz-idero." + std::to_string(wizard_) + "." + std::to_string(pid_) + "." +
                        std::to_string(n);
      if (exists(dir)) left = true, removeTree(dir);
    }
    return left;
  }

  // Whether anything of the script's is still in its group a second after
  // it ended: a helper, or a process whose parent left it to init.
  bool groupLeft() {
    for (int waited = 0; waited < 1000; waited += 10) {
      if (kill(-pid_, 0) != 0) return false;
      usleep(10000);
    }
    kill(-pid_, SIGKILL);
    return true;
  }

  std::string errors() { return readFile(dir_.path() + "/errors"); }
  const std::string& work() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string bin_ = dir_.path() + "/bin", package_ = dir_.path() + "/tailscale.pkg";
  std::string digest_;
  pid_t pid_ = -1, wizard_ = 0;
};

// Each shell a test of its own: thousands of scripts each.
class RootScriptSignalTest : public testing::TestWithParam<std::string> {};

TEST_P(RootScriptSignalTest, NoSignalIsLostOrLeavesAnythingBehind) {
  // A signal at any moment, the moments around the installer's start most
  // of all, many scripts at once: whatever the moment, each ends at once
  // with the signal's status, and no installer or directory outlives it.
  constexpr int kTries = 2000, kAtOnce = 32;
  {
    const std::string shell = GetParam();
    std::mutex lock;
    std::vector<std::string> faults;
    std::atomic<int> toldAgain{0};
    // Every stand-in is written before any script starts: a script started
    // meanwhile would hold the file open for writing, and running it fail.
    std::vector<std::unique_ptr<Stage>> stages;
    for (int slot = 0; slot < kAtOnce; ++slot) stages.push_back(std::make_unique<Stage>());
    std::vector<std::thread> threads;
    for (int slot = 0; slot < kAtOnce; ++slot) {
      threads.emplace_back([&, slot] {
        Stage& stage = *stages[slot];
        std::mt19937 random(20270101 + slot);
        for (int attempt = slot; attempt < kTries; attempt += kAtOnce) {
          pid_t pid = stage.start(shell, getpid());
          if (pid < 0) {
            std::lock_guard<std::mutex> hold(lock);
            faults.push_back("could not start " + shell);
            return;
          }
          int signo = (int[]){SIGHUP, SIGINT, SIGTERM}[attempt % 3];
          if (attempt % 2 == 0) {
            usleep(random() % 60000);  // anywhere from the start
          } else {
            stage.appears("assessed");  // just after the publisher check
            usleep(random() % 4000);
          }
          Clock::time_point signalled = Clock::now();
          // HUP and TERM come to the script alone (sudo passes on the
          // wizard's TERM), or HUP to the group (a closed window). Ctrl-C's
          // INT comes to the whole foreground group, then the wizard's TERM
          // 50 ms later.
          bool group = signo == SIGINT || (signo == SIGHUP && attempt % 4 == 1);
          kill(group ? -pid : pid, signo);
          if (signo == SIGINT) {
            usleep(50 * 1000);
            kill(pid, SIGTERM);
          }
          // The wizard says its TERM again each second while it waits.
          int status = 0;
          std::string fault;
          bool ended = false;
          for (int second = 0; second < 10 && !(ended = stage.ended(1.0, &status)); ++second) {
            kill(pid, SIGTERM);
            if (second == 0) ++toldAgain;
          }
          if (!ended && !stage.endedOrKilled(0, &status)) fault = "still running 10 s after the signal";
          // Before its traps are set the shell dies of a signal it was
          // sent; after, it exits with a signal's status.
          bool stopped = WIFSIGNALED(status) ? WTERMSIG(status) == signo || WTERMSIG(status) == SIGTERM
                                             : WIFEXITED(status) && WEXITSTATUS(status) > 128;
          if (fault.empty() && !stopped) fault = "ended with status " + std::to_string(status);
          if (fault.empty() && secondsSince(signalled) > 5.0) fault = "ended " + std::to_string(secondsSince(signalled)) + " s after the signal";
          if (stage.groupLeft()) fault += " processes left in its group";
          if (stage.installerLeft()) fault += " installer left";
          if (stage.directoryLeft()) fault += " directory left";
          if (!fault.empty()) {
            std::lock_guard<std::mutex> hold(lock);
            faults.push_back("try " + std::to_string(attempt) + ", signal " + std::to_string(signo) + ": " + fault +
                             "; " + stage.errors());
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(faults.empty()) << shell << ": " << faults.size() << " faults, the first: " << faults.front();
    // A stop missed for a second (bash was seen to lose a trapped signal,
    // and a loaded machine to starve the script's own reminders) is rare:
    // the wizard's reminder covers it, not a fault of the script's, which
    // would miss far more often.
    EXPECT_LE(toldAgain, kTries / 100) << shell << ": a stop was missed " << toldAgain << " times";
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, RootScriptSignalTest, testing::ValuesIn(shells()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param.substr(info.param.rfind('/') + 1);
                           return name;
                         });

TEST(RootScriptTest, EndsTheInstallerWhenTheWizardIsGone) {
  for (const std::string& shell : shells()) {
    Stage stage;
    pid_t wizard = -1;
    const char* argv[] = {"/bin/sleep", "60", nullptr};
    ASSERT_EQ(posix_spawn(&wizard, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    stage.start(shell, wizard);
    ASSERT_TRUE(stage.appears("installer.pid")) << shell;
    // Killed outright: nothing of it can end the installation.
    kill(wizard, SIGKILL);
    waitpid(wizard, nullptr, 0);
    Clock::time_point killed = Clock::now();
    int status;
    ASSERT_TRUE(stage.endedOrKilled(10.0, &status)) << shell;
    EXPECT_LT(secondsSince(killed), 5.0) << shell;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << shell << " " << status;
    EXPECT_FALSE(stage.installerLeft()) << shell;
    EXPECT_FALSE(stage.directoryLeft()) << shell;
    EXPECT_FALSE(stage.groupLeft()) << shell;
  }
}

TEST(RootScriptTest, InstallsTheCheckedCopyAndLeavesNothingBehind) {
  for (const std::string& shell : shells()) {
    Stage stage;
    stage.setInstaller("cp \"$2\" \"$WORK/installed.pkg\"; exit 0");
    stage.start(shell, getpid());
    int status;
    ASSERT_TRUE(stage.endedOrKilled(10.0, &status)) << shell;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shell << " " << status << " " << stage.errors();
    EXPECT_EQ(readFile(stage.work() + "/installed.pkg"), "the vendor's package") << shell;
    EXPECT_FALSE(stage.directoryLeft()) << shell;
    EXPECT_FALSE(stage.groupLeft()) << shell;
  }
}

TEST(RootScriptTest, RefusesACopyThatFailsACheck) {
  struct Case {
    const char* name;
    const char* spctl;  // its script's body
    std::string digest;
    int status;
    const char* words;
  } cases[] = {
      {"another package's digest", "echo 'origin=Developer ID Installer: Maker (TEAM1)' >&2", std::string(64, 'b'),
       kPackageChangedStatus, kPackageChanged},
      {"another team", "echo 'origin=Developer ID Installer: Other (TEAM2)' >&2", "", kPackageChangedStatus,
       kPackageChanged},
      {"rejected", "echo 'origin=Developer ID Installer: Maker (TEAM1)' >&2; exit 3", "", kPackageChangedStatus,
       kPackageChanged},
      {"no answer", "exec sleep 600", "", 1, "spctl gave no answer in 60 seconds"},
  };
  for (const Case& c : cases) {
    Stage stage;
    stage.setSpctl(c.spctl);
    stage.setInstaller("touch \"$WORK/installed\"");
    Clock::time_point started = Clock::now();
    stage.start("/bin/sh", getpid(), c.digest);
    int status;
    // spctl's limit is 60 wizard seconds.
    ASSERT_TRUE(stage.endedOrKilled(60 * wizardSecondMs / 1000.0 + 10, &status)) << c.name;
    EXPECT_LT(secondsSince(started), 60 * wizardSecondMs / 1000.0 + 5) << c.name;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << c.name << " " << status;
    // The last line (a shell may say first that it killed spctl).
    std::string errors = stage.errors(), words = std::string(c.words) + "\n";
    EXPECT_TRUE(errors.size() >= words.size() && errors.compare(errors.size() - words.size(), words.size(), words) == 0)
        << c.name << ": " << errors;
    EXPECT_FALSE(exists(stage.work() + "/installed")) << c.name;
    EXPECT_FALSE(stage.directoryLeft()) << c.name;
    EXPECT_FALSE(stage.groupLeft()) << c.name;
  }
}

}  // namespace
}  // namespace zevadaz
