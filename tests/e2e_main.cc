// The end-to-end tests' main. Where the build found it possible (Linux, with
// `unshare`), the tests run in namespaces of their own: a network whose
// loopback only they use, and a private, empty folder for the app bundle.
// So no two runs share a port or an installed app, and ctest runs them side
// by side, as it runs two whole suites at once. Elsewhere they run as they
// are, one at a time.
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

int main(int argc, char** argv) {
#ifdef ZEVADAZ_TEST_ISOLATION
  if (!getenv("ZEVADAZ_ISOLATED")) {
    // The folder the app bundle is made in; mounted over, so it must be there.
    std::string applications = appBundleClientPath;
    applications.resize(applications.size() - strlen("/Tailscale.app/Contents/MacOS/Tailscale"));
    makeParentDirectories(applications + "/x");
    setenv("ZEVADAZ_ISOLATED", applications.c_str(), 1);
    std::vector<char*> args = {const_cast<char*>("unshare"), const_cast<char*>("-rnm"), const_cast<char*>("sh"),
                               const_cast<char*>("-c"),
                               const_cast<char*>("ip link set lo up && mount -t tmpfs tmpfs \"$ZEVADAZ_ISOLATED\" && "
                                                 "exec \"$0\" \"$@\""),
                               argv[0]};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("unshare", args.data());
    fprintf(stderr, "cannot run the tests in namespaces of their own: unshare: %s\n", strerror(errno));
    return 1;
  }
#endif
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
