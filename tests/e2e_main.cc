// The end-to-end tests' main. Where the build found it possible (Linux, with
// `unshare`), the tests run in namespaces of their own: a network whose
// loopback only they use and, where a user namespace is allowed, a private,
// empty folder for the app bundle. As root where user namespaces are refused
// (a chroot, a container), only the network is their own: no two runs share
// a port, and ctest runs them one at a time for the app bundle. Elsewhere
// they run as they are, one at a time. Everywhere their servers listen on
// ports chosen as they start, free ones.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings.h"
#include "test_util.h"

#if defined(ZEVADAZ_TEST_ISOLATION) || defined(ZEVADAZ_TEST_NETWORK_ISOLATION)
namespace {

// Runs this program again under `unshare` with `flags`, after `prepare` (a
// shell command) in the new namespaces. Returns only when it cannot.
int runIsolated(const char* flags, const char* prepare, const char* marker, int argc, char** argv) {
  setenv("ZEVADAZ_ISOLATED", marker, 1);
  std::string script = std::string(prepare) + " && exec \"$0\" \"$@\"";
  std::vector<char*> args = {const_cast<char*>("unshare"), const_cast<char*>(flags), const_cast<char*>("sh"),
                             const_cast<char*>("-c"), script.data(), argv[0]};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execvp("unshare", args.data());
  fprintf(stderr, "cannot run the tests in namespaces of their own: unshare: %s\n", strerror(errno));
  return 1;
}

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef ZEVADAZ_TEST_ISOLATION
  if (!getenv("ZEVADAZ_ISOLATED")) {
    // The folder the app bundle is made in; mounted over, so it must be there.
    std::string applications = appBundleClientPath;
    applications.resize(applications.size() - strlen("/Tailscale.app/Contents/MacOS/Tailscale"));
    makeParentDirectories(applications + "/x");
    return runIsolated("-rnm", "ip link set lo up && mount -t tmpfs tmpfs \"$ZEVADAZ_ISOLATED\"", applications.c_str(),
                       argc, argv);
  }
#elif defined(ZEVADAZ_TEST_NETWORK_ISOLATION)
  if (!getenv("ZEVADAZ_ISOLATED")) return runIsolated("-n", "ip link set lo up", "network", argc, argv);
#endif
  // The servers' ports, chosen now among those free, whatever else this
  // machine runs: the programs under test are told by ZEVADAZ_TEST_PORT.
  std::string url = packageServerURL;
  int built = std::stoi(url.substr(url.rfind(':') + 1));
  if (int now = freePortPair()) {
    setenv("ZEVADAZ_TEST_PORT", std::to_string(now).c_str(), 1);
    moveTestPorts(built, now);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
