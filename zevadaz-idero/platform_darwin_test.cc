#include "platform_darwin.h"

#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "settings.h"
#include "sha256.h"
#include "test_util.h"

extern char** environ;

namespace zevadaz {
namespace {

// Creates the app bundle's client for a scope (its location is a build setting).
// The bundle goes with it: an empty one still counts as the installed app.
class ScopedAppClient {
 public:
  explicit ScopedAppClient(mode_t mode) {
    std::string path = appBundleClientPath;
    makeParentDirectories(path);
    writeFile(path, "#!/bin/sh\n", mode);
  }
  ~ScopedAppClient() {
    std::string bundle = appBundleClientPath;
    removeTree(bundle.substr(0, bundle.size() - strlen("/Contents/MacOS/Tailscale")));
  }
};

TEST(FindTailscaleTest, SearchPathBeforeAppBundle) {
  TempDir dir;
  writeFile(dir.path() + "/tailscale", "#!/bin/sh\n", 0755);
  ScopedAppClient app(0755);
  ScopedEnv path("PATH", dir.path());
  PathResult found = findTailscale();
  EXPECT_FALSE(found.error);
  EXPECT_EQ(found.path, dir.path() + "/tailscale");
}

TEST(FindTailscaleTest, AppBundleCountsByExistenceAlone) {
  TempDir dir;
  ScopedAppClient app(0644);
  ScopedEnv path("PATH", dir.path());
  PathResult found = findTailscale();
  EXPECT_FALSE(found.error);
  EXPECT_EQ(found.path, appBundleClientPath);
}

TEST(FindTailscaleTest, NotFound) {
  TempDir dir;
  ScopedEnv path("PATH", dir.path());
  PathResult found = findTailscale();
  EXPECT_TRUE(found.error);
  EXPECT_EQ(found.error.message, "not found");
}

TEST(ClientOriginTest, ByTheAppTheClientFoundLivesIn) {
  std::string bundle = appBundleClientPath;
  bundle.resize(bundle.size() - strlen("/Contents/MacOS/Tailscale"));
  EXPECT_EQ(clientOrigin(appBundleClientPath), ClientOrigin::kOther);  // no app
  ScopedAppClient app(0755);
  EXPECT_EQ(clientOrigin(appBundleClientPath), ClientOrigin::kVendorPackage);
  // Another client beside the vendor's app is not the app: a Homebrew one,
  // another copy of the app, one by hand. The app's own command-line
  // script, and a link to its client, are the app.
  TempDir dir;
  std::string cellar = dir.path() + "/Cellar/tailscale/1.58.2/bin/tailscale";
  makeParentDirectories(cellar);
  writeFile(cellar, "#!/bin/sh\n", 0755);
  std::string copy = dir.path() + "/Applications/Tailscale.app/Contents/MacOS/Tailscale";
  makeParentDirectories(copy);
  writeFile(copy, "#!/bin/sh\n", 0755);
  std::string script = dir.path() + "/tailscale-script", link = dir.path() + "/tailscale-link";
  writeFile(script, std::string("#!/bin/sh\nexec \"") + appBundleClientPath + "\" \"$@\"\n", 0755);
  ASSERT_EQ(symlink(appBundleClientPath, link.c_str()), 0);
  EXPECT_EQ(clientOrigin(cellar), ClientOrigin::kOther);
  EXPECT_EQ(clientOrigin(copy), ClientOrigin::kOther);
  EXPECT_EQ(clientOrigin(script), ClientOrigin::kVendorPackage);
  EXPECT_EQ(clientOrigin(link), ClientOrigin::kVendorPackage);
  makeParentDirectories(bundle + "/Contents/_MASReceipt/receipt");
  writeFile(bundle + "/Contents/_MASReceipt/receipt", "");
  EXPECT_EQ(clientOrigin(appBundleClientPath), ClientOrigin::kAppStore);
  EXPECT_EQ(clientOrigin(cellar), ClientOrigin::kOther);
}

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

// The privileged step's script, run by a real shell against stand-ins for
// spctl and an installer that takes its time.
class RootScriptTest : public testing::Test {
 protected:
  void SetUp() override {
    mkdir(bin_.c_str(), 0700);
    writeFile(bin_ + "/spctl",
              "#!/bin/sh\necho 'origin=Developer ID Installer: Maker (TEAM1)' >&2\ntouch \"$WORK/assessed\"\n", 0755);
    writeFile(bin_ + "/installer", "#!/bin/sh\necho \"$2\" > \"$WORK/copy\"\necho $$ > \"$WORK/installer.pid\"\nexec sleep 30\n", 0755);
    writeFile(package_, "the vendor's package");
    Sha256 sha;
    sha.update("the vendor's package", 20);
    ASSERT_FALSE(sha.hexDigest(&digest_));
  }

  // Starts `shell` on the script for a wizard of process ID `wizard`.
  pid_t start(const std::string& shell, pid_t wizard) {
    remove((dir_.path() + "/assessed").c_str());
    remove((dir_.path() + "/installer.pid").c_str());
    remove((dir_.path() + "/copy").c_str());
    std::string script = privilegedInstallScript(digest_, wizard);
    std::string path = "PATH=" + bin_ + ":/usr/bin:/bin", work = "WORK=" + dir_.path();
    const char* argv[] = {shell.c_str(), "-c", script.c_str(), "zevadaz-idero", package_.c_str(), "TEAM1", nullptr};
    const char* envp[] = {path.c_str(), work.c_str(), nullptr};
    // A group of its own, as sudo's foreground job is for the terminal.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, shell.c_str(), nullptr, &attr, const_cast<char**>(argv), const_cast<char**>(envp)), 0);
    posix_spawnattr_destroy(&attr);
    return pid;
  }

  // Waits (bounded) for `file` in the work directory.
  bool appears(const std::string& file, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 2) {
      if (exists(dir_.path() + "/" + file)) return true;
      usleep(2000);
    }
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

  // /bin/sh, and bash and dash where they are and /bin/sh is not already the one.
  static std::vector<std::string> shells() {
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

  // Whether the directory of root's copy that the installer was given is still there.
  bool copyLeft() {
    std::string copy = readFile(dir_.path() + "/copy");
    return !copy.empty() && exists(copy.substr(0, copy.rfind('/')));
  }

  TempDir dir_;
  std::string bin_ = dir_.path() + "/bin", package_ = dir_.path() + "/tailscale.pkg";
  std::string digest_;
};

TEST_F(RootScriptTest, NoSignalLeavesTheInstallerRunning) {
  // A signal at any moment, the moments around the installer's start most
  // of all: whatever the moment, no installer outlives the script.
  std::mt19937 random(20261217);
  for (const std::string& shell : shells()) {
    int leftovers = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      pid_t pid = start(shell, getpid());
      int signo = (int[]){SIGHUP, SIGINT, SIGTERM}[attempt % 3];
      if (attempt % 2 == 0) {
        usleep(random() % 60000);  // anywhere from the start
      } else {
        appears("assessed");  // just after the publisher check
        usleep(random() % 4000);
      }
      auto signalled = std::chrono::steady_clock::now();
      // HUP and TERM come to the script alone (sudo passes on the wizard's
      // TERM). Ctrl-C's INT comes to the whole foreground group, then the
      // wizard's TERM: bash takes an INT for handled by a child that did not
      // die of it (the installer ignores it, as every background job does),
      // so the TERM is what stops it there.
      kill(signo == SIGINT ? -pid : pid, signo);
      if (signo == SIGINT) {
        usleep(50 * 1000);
        kill(pid, SIGTERM);
      }
      int status;
      waitpid(pid, &status, 0);
      // An installer that missed the signal is told again, not waited out.
      EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count(), 10.0)
          << shell << ", signal " << signo << ", try " << attempt;
      if (installerLeft() || copyLeft()) ++leftovers;
    }
    EXPECT_EQ(leftovers, 0) << shell;
  }
}

TEST_F(RootScriptTest, EndsTheInstallerWhenTheWizardIsGone) {
  for (const std::string& shell : shells()) {
    pid_t wizard = -1;
    const char* argv[] = {"/bin/sleep", "60", nullptr};
    ASSERT_EQ(posix_spawn(&wizard, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    pid_t pid = start(shell, wizard);
    ASSERT_TRUE(appears("installer.pid")) << shell;
    // Killed outright: nothing of it can end the installation.
    kill(wizard, SIGKILL);
    waitpid(wizard, nullptr, 0);
    auto killed = std::chrono::steady_clock::now();
    int status;
    waitpid(pid, &status, 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count(), 5.0) << shell;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << shell << " " << status;
    EXPECT_FALSE(installerLeft()) << shell;
    EXPECT_FALSE(copyLeft()) << shell;
  }
}

TEST_F(RootScriptTest, InstallsAndLeavesNothingBehind) {
  writeFile(bin_ + "/installer", "#!/bin/sh\necho \"$2\" > \"$WORK/copy\"\ncp \"$2\" \"$WORK/installed.pkg\"\n", 0755);
  pid_t pid = start("/bin/sh", getpid());
  int status;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readFile(dir_.path() + "/installed.pkg"), "the vendor's package");
  EXPECT_FALSE(copyLeft());
}

TEST(CheckPackagePublisherTest, OriginLines) {
  struct Case {
    const char* name;
    std::string assessment;
    std::string error;  // "" when accepted
  } cases[] = {
      {"vendor", "/p: accepted\nsource=Notarized Developer ID\norigin=Developer ID Installer: Maker Inc. (TEAM123456)\n", ""},
      {"parentheses in the name", "origin=Developer ID Installer: Maker (Europe) Ltd. (TEAM123456)\r\n", ""},
      {"one of two origins", "origin=X (OTHER12345)\norigin=Y (TEAM123456)\n", ""},
      {"other team", "origin=Developer ID Installer: Someone (OTHER12345)\n",
       "the package is signed by team OTHER12345, not TEAM123456"},
      {"team not last", "origin=Developer ID Installer: Maker (TEAM123456) (OTHER12345)\n",
       "the package is signed by team OTHER12345, not TEAM123456"},
      {"team only inside the name", "origin=Developer ID Installer: (TEAM123456) Maker\n",
       "spctl named no signing team, expected TEAM123456"},
      {"team on another line", "source=Developer ID (TEAM123456)\n", "spctl named no signing team, expected TEAM123456"},
      {"team in a longer word", "origin=Maker (XTEAM123456)\n", "the package is signed by team XTEAM123456, not TEAM123456"},
      {"no output", "", "spctl named no signing team, expected TEAM123456"},
  };
  TempDir dir;
  ScopedEnv path("PATH", dir.path() + ":/usr/bin:/bin");
  for (const Case& c : cases) {
    writeFile(dir.path() + "/assessment", c.assessment);
    writeFile(dir.path() + "/spctl", "#!/bin/sh\ncat '" + dir.path() + "/assessment' >&2\n", 0755);
    Error err = checkPackagePublisher("/tmp/x.pkg", "TEAM123456");
    EXPECT_EQ(err.message, c.error) << c.name;
  }
}

TEST(CheckPackagePublisherTest, GetsThePackagePathAndNoInput) {
  TempDir dir;
  ScopedEnv path("PATH", dir.path() + ":/usr/bin:/bin");
  writeFile(dir.path() + "/spctl",
            "#!/bin/sh\n[ \"$*\" = \"--assess --type install -vv /tmp/a b.pkg\" ] || exit 9\n"
            "cat >/dev/null; echo 'origin=M (TEAM123456)'\n",
            0755);
  ScopedStdin input("never read");
  EXPECT_FALSE(checkPackagePublisher("/tmp/a b.pkg", "TEAM123456"));
}

TEST(AdministratorTest, AdminGroupIsOneWholeWord) {
  struct Case {
    const char* groups;
    bool admin;
  } cases[] = {
      {"staff everyone localaccounts _appserveradm admin _lpadmin\n", true},
      {"admin", true},
      {"staff\tadmin\n", true},
      {"staff everyone _appserveradm _lpadmin admins xadmin\n", false},
      {"Admin staff\n", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(namesAdminGroup(c.groups), c.admin) << c.groups;
}

TEST(AdministratorTest, UndecidedCountsAsAdministrator) {
  // "id" names the groups; when it cannot, sudo decides.
  struct Case {
    const char* script;  // nullptr: no id at all
    bool admin;
  } cases[] = {
      {"echo staff everyone", false},
      {"echo staff admin", true},
      {"echo staff everyone; exit 1", true},
      {"echo '  '", true},
      {"exec sleep 60", true},
      {nullptr, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ScopedEnv path("PATH", dir.path());
    if (c.script) writeFile(dir.path() + "/id", std::string("#!/bin/sh\n") + c.script + "\n", 0755);
    EXPECT_EQ(isAdministrator(), c.admin) << (c.script ? c.script : "no id");
  }
}

TEST(AdministratorTest, ApprovalFailureReasons) {
  struct Case {
    const char* errors;
    const char* reason;
  } cases[] = {
      {"0:181: execution error: User canceled. (-128)\n", "the administrator's approval was cancelled"},
      {"0:181: execution error: The administrator user name or password was incorrect. (-60005)\n",
       "The administrator user name or password was incorrect. (-60005)"},
      {"first\n12:345: execution error: installer: The install failed. (1)\n\n  \n",
       "installer: The install failed. (1)"},
      {"osascript: no user interaction allowed\r\n", "osascript: no user interaction allowed"},
      {"1x:2: execution error: kept whole\n", "1x:2: execution error: kept whole"},
      {"", "exit status 1"},
      {"\n \n", "exit status 1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(approvalFailure(c.errors, Error::fail("exit status 1")), c.reason) << c.errors;
}

TEST(ExtensionSettingsTest, OnlyTheWayOfThisMacOS) {
  const std::string newer =
      "  macOS 15 and later: System Settings → General → Login Items & Extensions → Network Extensions.";
  const std::string older = "  macOS 14 and earlier: System Settings → Privacy & Security → Allow.";
  struct Case {
    int major;
    std::vector<std::string> lines;
  } cases[] = {{26, {newer}}, {15, {newer}}, {14, {older}}, {12, {older}}, {0, {newer, older}}};
  for (const Case& c : cases) EXPECT_EQ(extensionSettingsLines(c.major), c.lines) << c.major;
  // Off a Mac the version is not known.
#ifndef __APPLE__
  EXPECT_EQ(macosMajorVersion(), 0);
#endif
}

}  // namespace
}  // namespace zevadaz
