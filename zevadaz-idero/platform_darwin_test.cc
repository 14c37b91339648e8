#include "platform_darwin.h"

#include <stdio.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "settings.h"
#include "test_util.h"

namespace zevadaz {
namespace {

// Creates the app bundle's client for a scope (its location is a build setting).
class ScopedAppClient {
 public:
  explicit ScopedAppClient(mode_t mode) {
    std::string path = appBundleClientPath;
    makeParentDirectories(path);
    writeFile(path, "#!/bin/sh\n", mode);
  }
  ~ScopedAppClient() { remove(appBundleClientPath); }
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

}  // namespace
}  // namespace zevadaz
