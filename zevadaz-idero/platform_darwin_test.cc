#include "platform_darwin.h"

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
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
      mkdir(path.substr(0, slash).c_str(), 0755);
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

}  // namespace
}  // namespace zevadaz
