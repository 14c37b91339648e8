#include "platform_darwin.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "settings.h"
#include "test_util.h"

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

TEST(ClientOriginTest, ByTheAppAndItsReceipt) {
  std::string bundle = appBundleClientPath;
  bundle.resize(bundle.size() - strlen("/Contents/MacOS/Tailscale"));
  EXPECT_EQ(clientOrigin(), ClientOrigin::kOther);
  ScopedAppClient app(0755);
  EXPECT_EQ(clientOrigin(), ClientOrigin::kVendorPackage);
  makeParentDirectories(bundle + "/Contents/_MASReceipt/receipt");
  writeFile(bundle + "/Contents/_MASReceipt/receipt", "");
  EXPECT_EQ(clientOrigin(), ClientOrigin::kAppStore);
}

TEST(PrivilegedInstallTest, OnlyADigestReachesTheScript) {
  const std::string digest(64, 'a');
  EXPECT_TRUE(isSha256(digest));
  EXPECT_NE(privilegedInstallScript(digest).find("= '" + digest + "' ]"), std::string::npos);
  for (const std::string& bad : {std::string(63, 'a'), std::string(64, 'A'), std::string(63, 'a') + "'",
                                 std::string("x'; rm -rf / #"), std::string()}) {
    EXPECT_FALSE(isSha256(bad)) << bad;
    std::string script = privilegedInstallScript(bad);
    EXPECT_NE(script.find("= 'none' ]"), std::string::npos) << bad;
    EXPECT_EQ(script.find("rm -rf /"), std::string::npos) << bad;
  }
}

TEST(PrivilegedInstallTest, DigestOfAFile) {
  TempDir dir;
  writeFile(dir.path() + "/p.pkg", "abc");
  std::string digest;
  ASSERT_FALSE(packageDigest(dir.path() + "/p.pkg", &digest));
  EXPECT_EQ(digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(packageDigest(dir.path() + "/none.pkg", &digest));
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
