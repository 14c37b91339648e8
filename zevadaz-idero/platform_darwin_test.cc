#include "platform_darwin.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "settings.h"
#include "test_util.h"

namespace zevadaz {
namespace {

// Creates the app bundle's client for a scope (its location is a build setting).
// The bundle goes with it: an empty one still counts as the installed app.
class ScopedAppClient {
 public:
  // `mode` lets a test create a client that is not executable. The content is a bare "#!" line
  // that does not name the client, so clientOrigin has to recognise it by its location.
  explicit ScopedAppClient(mode_t mode) {
    std::string path = appBundleClientPath;
    makeParentDirectories(path);
    writeFile(path, "#!/bin/sh\n", mode);
  }
  ~ScopedAppClient() {
    // Cuts the path back to the bundle, as appBundle() does:
    // "/X/Name.app/Contents/MacOS/Tailscale" gives "/X/Name.app". Removing the whole tree also
    // takes any receipt a test put there, which would otherwise make a later run see an App Store
    // copy.
    std::string bundle = appBundleClientPath;
    removeTree(bundle.substr(0, bundle.size() - strlen("/Contents/MacOS/Tailscale")));
  }
};

TEST(FindTailscaleTest, SearchPathBeforeAppBundle) {
  TempDir dir;
  writeFile(dir.path() + "/tailscale", "#!/bin/sh\n", 0755);
  ScopedAppClient app(0755);
  // Replaces PATH outright, so a client installed on the machine running the test cannot be the
  // one found.
  ScopedEnv path("PATH", dir.path());
  PathResult found = findTailscale();
  EXPECT_FALSE(found.error);
  EXPECT_EQ(found.path, dir.path() + "/tailscale");
}

TEST(FindTailscaleTest, AppBundleCountsByExistenceAlone) {
  TempDir dir;
  // Not executable on purpose: findTailscale only asks stat whether the bundle's client exists, so
  // its permissions make no difference.
  ScopedAppClient app(0644);
  ScopedEnv path("PATH", dir.path());
  PathResult found = findTailscale();
  EXPECT_FALSE(found.error);
  EXPECT_EQ(found.path, appBundleClientPath);
}

// Creates no app client, so it holds only while nothing exists at appBundleClientPath.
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
  // Must come before `app` is created: the path has the form of a bundle's client, but without the
  // directory the origin is kOther.
  EXPECT_EQ(clientOrigin(appBundleClientPath), ClientOrigin::kOther);  // no app
  ScopedAppClient app(0755);
  EXPECT_EQ(clientOrigin(appBundleClientPath), ClientOrigin::kVendorPackage);
  // Another client beside the vendor's app is not the app: a Homebrew one,
  // another copy of the app, one by hand. The app's own command-line
  // script, and a link to its client, are the app.
  TempDir dir;
  // No "/Contents/MacOS/" in the path, and a script that does not name the app's client, so no
  // bundle is found for it.
  std::string cellar = dir.path() + "/Cellar/tailscale/1.58.2/bin/tailscale";
  makeParentDirectories(cellar);
  writeFile(cellar, "#!/bin/sh\n", 0755);
  // A well-formed bundle without a receipt. It is kOther only because it resolves to a different
  // directory from the app's bundle.
  std::string copy = dir.path() + "/Applications/Tailscale.app/Contents/MacOS/Tailscale";
  makeParentDirectories(copy);
  writeFile(copy, "#!/bin/sh\n", 0755);
  std::string script = dir.path() + "/tailscale-script", link = dir.path() + "/tailscale-link";
  // Counts as the app because it is a regular file of at most 4096 bytes, starts with "#!" and
  // contains appBundleClientPath.
  writeFile(script, std::string("#!/bin/sh\nexec \"") + appBundleClientPath + "\" \"$@\"\n", 0755);
  ASSERT_EQ(symlink(appBundleClientPath, link.c_str()), 0);
  EXPECT_EQ(clientOrigin(cellar), ClientOrigin::kOther);
  EXPECT_EQ(clientOrigin(copy), ClientOrigin::kOther);
  EXPECT_EQ(clientOrigin(script), ClientOrigin::kVendorPackage);
  EXPECT_EQ(clientOrigin(link), ClientOrigin::kVendorPackage);
  // Added last because the receipt is looked for before the bundle's location is compared: from
  // here on the same client changes from kVendorPackage to kAppStore. The one in `cellar` stays
  // kOther, as it belongs to no bundle.
  makeParentDirectories(bundle + "/Contents/_MASReceipt/receipt");
  writeFile(bundle + "/Contents/_MASReceipt/receipt", "");
  EXPECT_EQ(clientOrigin(appBundleClientPath), ClientOrigin::kAppStore);
  EXPECT_EQ(clientOrigin(cellar), ClientOrigin::kOther);
}

TEST(CheckPackagePublisherTest, OriginLines) {
  // Only the last parenthesised word of an "origin=" line counts, and only at its end. "Maker
  // (Europe) Ltd. (TEAM123456)\r\n" loses its line end and gives TEAM123456, while "(TEAM123456)
  // Maker" gives no team. One matching line among several is enough; when none matches, the error
  // names the first team.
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
  // The temporary directory comes first so that its spctl is the one run; the others are there for
  // the script's `cat`.
  ScopedEnv path("PATH", dir.path() + ":/usr/bin:/bin");
  for (const Case& c : cases) {
    writeFile(dir.path() + "/assessment", c.assessment);
    // The text goes through a file so that it needs no shell quoting, and to standard error, where
    // spctl writes its assessment. The script succeeds in each case, so a refusal comes from the
    // origin lines and not from the exit status.
    writeFile(dir.path() + "/spctl", "#!/bin/sh\ncat '" + dir.path() + "/assessment' >&2\n", 0755);
    Error err = checkPackagePublisher("/tmp/x.pkg", "TEAM123456");
    EXPECT_EQ(err.message, c.error) << c.name;
  }
}

TEST(CheckPackagePublisherTest, GetsThePackagePathAndNoInput) {
  TempDir dir;
  ScopedEnv path("PATH", dir.path() + ":/usr/bin:/bin");
  // Other arguments end in status 9, which is reported as a rejection. `cat` returns only at the
  // end of its input and the origin line follows it, so a child left waiting for input would be
  // refused at the time limit.
  writeFile(dir.path() + "/spctl",
            "#!/bin/sh\n[ \"$*\" = \"--assess --type install -vv /tmp/a b.pkg\" ] || exit 9\n"
            "cat >/dev/null; echo 'origin=M (TEAM123456)'\n",
            0755);
  ScopedStdin input("never read");
  EXPECT_FALSE(checkPackagePublisher("/tmp/a b.pkg", "TEAM123456"));
}

TEST(AdministratorTest, AdminGroupIsOneWholeWord) {
  // Words are split at white space and compared whole, with case: "_lpadmin", "admins" and "Admin"
  // do not count. The last word needs no line end.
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
    // A failing "id" is not believed even if it printed groups: "staff everyone" with exit status
    // 1 still gives true, as does output of blanks only.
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
    // A new directory for each case, and the only one on PATH, so the case without a script cannot
    // find an "id" left by the one before.
    TempDir dir;
    ScopedEnv path("PATH", dir.path());
    if (c.script) writeFile(dir.path() + "/id", std::string("#!/bin/sh\n") + c.script + "\n", 0755);
    EXPECT_EQ(isAdministrator(), c.admin) << (c.script ? c.script : "no id");
  }
}

TEST(AdministratorTest, ApprovalFailureReasons) {
  // "(-128)" anywhere means cancelled. Otherwise the last line that is not blank is used, less a
  // "<digits>:<digits>: execution error: " prefix: "12:345: execution error: installer: ..."
  // becomes "installer: ...", while "1x:2:" is no such prefix and stays. With blank lines only,
  // the exit error's message is the reason.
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
  // Repeats the wording of extensionSettingsLines, so a change there has to be made here too.
  const std::string newer =
      "  macOS 15 and later: System Settings → General → Login Items & Extensions → Network Extensions.";
  const std::string older = "  macOS 14 and earlier: System Settings → Privacy & Security → Allow.";
  // 15 is the first version with the newer way and 12 the first with the older way alone. An
  // unknown version, 0, gives both, and the comparison also fixes their order.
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
